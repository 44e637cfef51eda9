// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>

/// The request method of the HTTP client. Registered as a meta-type under its
/// own name, so it can travel through queued connections.
enum HttpClientRequestMethod {
    Get = 0,
    Post = 1,
    Put = 2,
    Delete = 3,
    Upload = 4,
};

Q_DECLARE_METATYPE(HttpClientRequestMethod)
