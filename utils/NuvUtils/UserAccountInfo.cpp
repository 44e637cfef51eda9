// SPDX-License-Identifier: MIT
#include "UserAccountInfo.h"

// Defines one account entry's value semantics, all defaulted, and two comparisons that look at
// different fields: uid for identity, orderKey for sorting.
UserAccountInfo::UserAccountInfo() = default;
UserAccountInfo::UserAccountInfo(const UserAccountInfo &other) = default;
UserAccountInfo::UserAccountInfo(UserAccountInfo &&other) noexcept = default;
UserAccountInfo &UserAccountInfo::operator=(const UserAccountInfo &other) = default;
UserAccountInfo &UserAccountInfo::operator=(UserAccountInfo &&other) noexcept = default;
UserAccountInfo::~UserAccountInfo() = default;

bool UserAccountInfo::operator==(const UserAccountInfo &other) const
{
    return uid == other.uid;
}

bool UserAccountInfo::operator<(const UserAccountInfo &other) const
{
    // Reversed on purpose: key 9 sorts before key 5.
    return orderKey > other.orderKey;
}
