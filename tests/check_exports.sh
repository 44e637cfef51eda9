#!/bin/sh
# SPDX-License-Identifier: MIT
#
#   check_exports.sh LIBRARY SOURCE_DIR
#
# The installed shared library exports its public classes only. Fails when a
# dynamic symbol of LIBRARY belongs to an internal: a namespace, class or
# struct defined, or a logging category declared, in an internal header
# (*_p.h) below SOURCE_DIR, or any *Private class. New internals are covered
# as soon as their header exists.
set -eu
lib=$1
src=$2

symbols=$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)
count=$(printf '%s\n' "$symbols" | grep -c . || true)
# A library that exports nothing would pass everything below.
if ! printf '%s\n' "$symbols" | grep -qx 'SystemStatus::instance()'; then
    echo "check_exports: $lib does not export the public classes ($count symbols)" >&2
    exit 1
fi

# Definitions only ("class X {", "class NUV_AUTOTEST_EXPORT X : ..."), not
# forward declarations of Qt classes.
names=$(find "$src" -name '*_p.h' -exec cat {} + | tr '\n' ' ' \
    | grep -oE '(namespace|class|struct) +(NUV_AUTOTEST_EXPORT +)?[A-Za-z_][A-Za-z0-9_]* *[:{]|Q_DECLARE_LOGGING_CATEGORY\( *[A-Za-z_][A-Za-z0-9_]*' \
    | sed -E 's/ *[:{]$//; s/.*[ (]//' | sort -u)
if [ -z "$names" ]; then
    echo "check_exports: no internal names found below $src" >&2
    exit 1
fi
alternatives=$(printf '%s\n' $names | paste -sd'|' -)
# A name at the start of a symbol, after "vtable for " and the like, or as
# a parameter type; "HttpClient::Modes" does not count (a public scope).
pattern="(^|[^A-Za-z0-9_:])($alternatives)(::|\(|\$)|Private([^A-Za-z0-9_]|\$)"
# Qt's own namespaces (QtPrivate, QtMetaTypePrivate) appear in the weak
# instantiations of Qt's inline templates that Qt 6's headers emit; they
# are Qt's, not internals of this library.
leaks=$(printf '%s\n' "$symbols" | sed -E 's/Qt[A-Za-z]*Private::/Qt::/g' | grep -E "$pattern" || true)
if [ -n "$leaks" ]; then
    echo "check_exports: $lib exports internals:" >&2
    printf '  %s\n' "$leaks" >&2
    exit 1
fi
echo "check_exports: $count symbols, none of:" $names
