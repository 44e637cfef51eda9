// SPDX-License-Identifier: MIT
//
// The fuzz targets' entry functions, one per parser of outside data. Each
// runs the library's reader on one input and, where the format is written
// back, checks the round trip (read, write, read again gives the same
// values); a broken check prints what differs and aborts. The libFuzzer
// targets (fuzz_target.cpp) and the regression test of the normal suite
// (tests/tst_fuzzregressions.cpp) call the same functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace NuvFuzz {

/// The names of the targets, as in fuzz/targets.cmake.
QStringList targets();

/// Prepares the process once: needs a QCoreApplication and a private home
/// (the entries write files into the application data folder).
void setUp();

/// Runs target @p name on one input; false for an unknown name.
bool run(const QString &name, const uint8_t *data, size_t size);

/// The HTTP body reader's entry (fuzz_httpbody.cpp).
void httpBody(const QByteArray &input);

} // namespace NuvFuzz
