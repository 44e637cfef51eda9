// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QString>

class QScreen;

/// Kinds of files the client saves; each kind has its own subfolder of the
/// default save folder. Any value other than FileTypeCameraTemplate is
/// treated like FileTypeFiles.
enum OrvantaCamFileType {
    FileTypeCameraTemplate = 0, ///< subfolder "CameraTemplate"
    FileTypeFiles = 1,          ///< subfolder "Files"
};

/**
 * NuvUtils: the library's collection of static helpers.
 *
 * The members are grouped by topic below; each topic has its own source
 * file (nuvutils_<topic>.cpp) so this class stays readable as it grows.
 */
class NUVUTILS_EXPORT NuvUtils
{
public:
    NuvUtils() = delete;

    // --- versions (nuvutils_version.cpp) ---

    /// Compares two dotted version texts component by component as numbers.
    /// Returns 0 when equal (trailing extra components are not looked at),
    /// 1 when @p a is greater, -1 when @p b is greater. Non-numeric parts
    /// count as 0.
    static int versionCompare(const QString &a, const QString &b);

    // --- end versions ---


    // --- save folders (nuvutils_folders.cpp) ---

    /// "<Documents>/<application name> Files" with native separators;
    /// creates nothing.
    static QString defaultSaveFilePath();
    /// The default save folder, created with its parents when missing.
    static QString createDefaultSaveFilePath();
    /// Creates the camera-template folder, but only when the default save
    /// folder already exists.
    static void createAppSaveFileDirectory();
    /// The folder of a kind below the default save folder, created (one
    /// level, parents are not created) when missing. Returns the path even
    /// when creation fails (logged as "mkpath failed").
    static QString createPerAppSaveFileDirectory(OrvantaCamFileType type);
    /// Where files of a kind go: its subfolder when the user's save folder is
    /// the default one, else the user's own folder unchanged.
    static QString getPerAppSaveFileDirectory(OrvantaCamFileType type);

    // --- end save folders ---


    // --- device identity and user agent (nuvutils_identity.cpp) ---

    /// Application name for the user agent; empty means
    /// QCoreApplication::applicationName(). Set before the first
    /// convertUserAgent() call: later changes are not seen.
    static QString s_userAgentAppName;
    /// Application version for the user agent; empty means
    /// QCoreApplication::applicationVersion(). Same rule as above.
    static QString s_userAgentAppVersion;

    /// Adds the client's tokens to a user agent. The application token is
    /// "<name>/<version>", the OS token OperatingSystem().getName("/"), the
    /// full token "<OS token> <application token>"; all three are fixed on
    /// the first call (thread-safe). An empty @p userAgent gives the full
    /// token; one that holds the application token gets every occurrence
    /// replaced by the full token; any other gets " <application token>"
    /// appended.
    static QString convertUserAgent(QString userAgent);
    /// "source=%1,version=%2,brand=%3,model=%4,release=%5", each value
    /// percent-encoded: HttpClientHelper::getSource(), the application
    /// version, getProcessorName(), getManufacturerName(), getOsVersion().
    /// Computed once per process (thread-safe).
    static QString getDeviceMap();
    /// The installation id kept under "id" in "<AppData>/machineId"; a
    /// missing or invalid one is replaced by a new UUID and written back.
    /// Read from the file on every call.
    static QString getMachineUniqueFlag();
    /// The processor's name, whitespace-simplified; empty when unknown.
    static QString getProcessorName();
    /// The main board's maker, whitespace-simplified; empty when unknown.
    static QString getManufacturerName();
    /// OperatingSystem().getName(" "), for example "Windows 11 (23H2)".
    static QString getOsVersion();
    /// A new UUID as text without braces.
    static QString createUuid();

    // --- end device identity ---


    // --- service environment and URLs (nuvutils_env.cpp) ---

    /// The request "source": "7" when a large screen is attached at the
    /// first call, "1" otherwise; decided once per process (thread-safe).
    static QString getSource();

    // --- end service environment ---


    // --- files, folders and updater launch (nuvutils_files.cpp) ---

    // --- end files, folders ---


    // --- text and formatting helpers (nuvutils_text.cpp) ---

    // --- end text helpers ---


    // --- style and screen metrics (nuvutils_screen.cpp) ---

    /// Diagonal of @p screen in inches, from its physical size.
    static float getScreenSize(QScreen *screen);
    /// Diagonal of the screen under the mouse cursor, in inches.
    static float getScreenSize();
    /// The largest diagonal over all screens in inches; 0 without screens.
    static float getMaxScreenSize();
    /// Whether the diagonal of @p screen exceeds 101.6 cm (40 inches).
    static bool isLargeScreen(QScreen *screen);
    /// Whether any screen's diagonal exceeds 101.6 cm.
    static bool isLargeScreen();

    // --- end style and screen metrics ---
};
