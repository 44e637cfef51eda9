// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QMargins>
#include <QMessageBox>
#include <QString>

#include <initializer_list>
#include <string>

class QColor;
class QDate;
class QDateTime;
class QPixmap;
class QPoint;
class QScreen;
class QSize;
class QTime;
class QWidget;

/// Kinds of files the client saves; each kind has its own subfolder of the
/// default save folder. Any value other than FileTypeCameraTemplate is
/// treated like FileTypeFiles.
enum OrvantaCamFileType {
    FileTypeCameraTemplate = 0, ///< subfolder "CameraTemplate"
    FileTypeFiles = 1, ///< subfolder "Files"
};

/**
 * NuvUtils: the library's collection of static helpers.
 *
 * The members are grouped by topic below, each topic with its own source
 * file, so this class stays readable as it grows.
 */
class NUVUTILS_EXPORT NuvUtils {
public:
    NuvUtils() = delete;

    // versions

    /// Compares two dotted version texts component by component as numbers.
    /// Returns 0 when equal (trailing extra components are not looked at),
    /// 1 when @p a is greater, -1 when @p b is greater. Non-numeric parts
    /// count as 0.
    static int versionCompare(const QString &a, const QString &b);

    // save folders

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

    // device identity and user agent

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

    // service environment and URLs

    /// Web pages of the service that genOrvantaUrl() builds.
    enum ORVANTA_URL_TYPE {
        URL_WEB_LOGIN = 1,
        URL_SCHOOL_FINANCE = 2,
        URL_PRODUCT_NOTES = 3, ///< an external page, not below the web host
        URL_USER_AGREEMENT = 4,
        URL_PLUGIN_DOWNLOAD = 5,
        URL_HELP_RECORDER_WINDOWS = 6,
        URL_HELP_RECORDER_MAC = 7,
        URL_CONFIG_VNC = 8,
        URL_PRIVILEGES = 9,
        URL_PRIVACY_POLICY = 10,
        URL_CHILD_PRIVACY_POLICY = 11,
        URL_CONFIG_AERO_THEME = 12,
        URL_WEB_MY_SCHOOL = 13,
        URL_WEB_SCHOOL_AUTH_INFO = 14,
        URL_UPGRADE_SERVICE_VERSION = 15,
        URL_HELP_CENTER = 16,
    };

    /// Per-environment data folder: "<app data>/cn" for production, else
    /// "<app data>/<environment>". Filled by initServer2path().
    static QString s_server2path;
    /// "13", "14", "im", or empty for production.
    static QString s_serverEnvironment;
    /// True once initServer2path() matched a server entry.
    static bool s_isTestEnvironment;
    /// Telephone country code of the user; 86 until the client sets it.
    static int s_phoneZone;

    /**
     * Decides the deployment from two optional files.
     *
     * "NUVServerProxy.ini" (beside the executable, else in the application
     * data folder) names a server in its top-level key "LB_SERVER";
     * "pathcfg.xml" beside the executable maps server names (element text) to
     * environment names (the "path" attribute of the enclosing "server"
     * element). A match sets the environment statics; anything missing,
     * malformed or unmatched leaves production. Calling it again re-reads
     * both files.
     */
    static void initServer2path();
    /// s_server2path, running initServer2path() first while it is empty.
    static QString getServer2path();
    /// s_serverEnvironment as it is (call initServer2path() first).
    static QString getServerEnvironment();
    /// s_isTestEnvironment as it is (call initServer2path() first).
    static bool isTestEnvironment();
    /// Scheme ("https://" or "http://") + the web host of the environment.
    static QString getDomainUrl(bool https);
    /// "dynamic" or "static" followed by the environment's CDN suffix; a
    /// host name without scheme.
    static QString getCDNUrl(bool dynamic);
    /// Scheme + the camera dynamic host. In production the phone zone picks
    /// the domestic (86) or the overseas host; other environments have one.
    static QString getLumioDomainUrl(bool https);
    /// The camera dynamic host alone.
    static QString getLumioDomainUrlWithOutHttps();
    /// "https://" + camera official host + "/subscribe" or "/pricing".
    static QString getLumioOfficialUrl(bool subscribe);
    /// The web page of @p type in the UI language ("zh" gets the Chinese
    /// page, every other language the international one); empty for a value
    /// outside 1 to 16.
    static QString genOrvantaUrl(ORVANTA_URL_TYPE type);
    /**
     * Joins URL pieces with single slashes. Empty pieces are skipped; each
     * piece loses its leading and trailing '/' and '\\' (a piece made only
     * of them is kept as it is); a trailing slash survives only when the
     * last piece had one: {"x/", "/a/b/"} gives "x/a/b/".
     */
    static QString urlSplicing(std::initializer_list<QString> parts);

    /// The request "source": "7" when a large screen is attached at the
    /// first call, "1" otherwise; decided once per process (thread-safe).
    static QString getSource();

    /// Whether the phone zone differs from 86.
    static bool isUserOverseas();
    static int getPhoneZone();
    static void setPhoneZone(int zone);
    /// A fixed user id per environment.
    static qint64 getDefaultUid();

    // files, folders and updater launch

    /// Creates the application data, environment and history folders when
    /// missing, then createAppSaveFileDirectory(). Failures are logged
    /// ("mkpath failed") and otherwise ignored.
    static void createAppDataDirectory();
    /**
     * Whether the current user may read and write the folder @p path (the
     * folder holding it when @p path is not a folder). @p error is set to
     * the translated "The folder is not writeable" on every call; it only
     * means something when the result is false. Failures of the underlying
     * checks are logged as warnings and give false.
     */
    static bool folderIsWriteable(QString path, QString &error);
    /**
     * @p path itself when nothing exists there, else the first free name in
     * the same folder of the form "base (n).ext" for n = 1 to 999 (the
     * extension being the text after the last dot). A name is taken when
     * the file or its ".partial" twin exists. The folder is made absolute.
     */
    static QString handleSameFileName(QString path);
    /**
     * Starts the updater beside the executable with the arguments
     * @p mainAppVersion, @p updateJsonUrl, the executable's folder, the
     * application name, @p userName ("temp124" when empty) and, when not
     * empty, @p autoLoginUrl, each as one argument. True when it started.
     * An invalid @p updateJsonUrl or a failed start opens the download page
     * in the browser instead; a start the user refused (an elevation
     * prompt) does not. On Windows, arguments that a command line can't
     * carry whole (a NUL character, a command line over 32,767 characters)
     * are refused before the start, with a warning: false, as for a failed
     * start.
     */
    static bool callUpdateProgram(
        QString mainAppVersion, QString updateJsonUrl, QString userName, QString autoLoginUrl);
    /// Whether the program of process @p pid has exactly the base name
    /// @p name (case-sensitive). A process that can't be inspected has the
    /// name "<unknown>".
    static bool processExist(unsigned long pid, const std::wstring &name);

    // text and formatting helpers

    /// Exactly eleven digits starting with 1, or eleven starting with 23.
    static bool isTelephone(QString text);
    /**
     * A telephone number for display. "ZONE-NUMBER" texts carry their zone
     * (read as a decimal number, "00852" gives +852); others get +86. With
     * @p mask, a 7- or 8-character number keeps its first and last three
     * characters around "***" (00012345 shows as 000***345), a longer one has
     * its fourth to seventh characters replaced by "****" (10012345678 shows
     * as 100****5678); shorter ones stay as they are.
     * Returns "+ZONE NUMBER", or the number alone when @p withoutZone.
     */
    static QString displayTelephone(const QString &phone, bool withoutZone, bool mask);
    /**
     * 0 when @p password is acceptable, else the first rule broken:
     * 1 length below 6 or above 20; 2 no ASCII letter or no digit;
     * 3 a character that is neither printable ASCII nor a CJK ideograph
     * (U+4E00 to U+9FA5); 4 a CJK ideograph; 5 a space.
     */
    static int isMatchPasswdRules(QString password);
    /// Every character is one of 0 to 9; true for an empty text.
    static bool isNumber(QString text);
    /// Puts one backslash before each double quote, apostrophe and backslash.
    static QString toJsonEscaped(QString text);
    /// Formats with the QLocale of the UI language.
    static QString toString(QDateTime value, QString format);
    static QString toString(QDate value, QString format);
    static QString toString(QTime value, QString format);
    /// Translated "Information", "Warning", "Critical" or "Prompt"
    /// (Question); empty for NoIcon.
    static QString getMessageBoxTitle(QMessageBox::Icon icon);
    /**
     * The image at @p path with its stored orientation applied. A file whose
     * name suggests the wrong format is read by its content instead; an
     * unreadable image gives a null pixmap and the debug line
     * "invalid image:". The picture is decoded once, and only when the
     * size its file declares is at most 134,217,728 pixels (2^27, for
     * example 16384 x 8192): a larger one gives a null pixmap and the
     * warning "image too large:" with its size and path.
     */
    static QPixmap loadFromPath(const QString &path);
    /// True for the HTTP status codes 301, 302, 303, 305 and 307 only.
    static bool isRedirecting(int statusCode);

    // style and screen metrics

    /// The device pixel ratio the application draws at; 1.0 until set.
    /// Set once at start-up, before other threads read it (no lock).
    static double s_deviceRatio;
    /// Returns s_deviceRatio.
    static double deviceRatio();
    /// Stores @p ratio as the application's device pixel ratio. A ratio
    /// outside 1/16 to 16 (NaN and infinities included) is refused with a
    /// warning on "nuv.image"; the last good ratio stays.
    static void setDeviceRatio(double ratio);
    /// @p size scaled by the device ratio, each side rounded to the nearest
    /// integer (halves away from zero): 101x33 at 1.5 gives 152x50. Should
    /// s_deviceRatio hold something unusable, a NaN side gives 0 and a
    /// side beyond 2^30 gives 2^30 (which no image operation accepts).
    static QSize scaleSizeByDeviceRatio(const QSize &size);
    /// The screen @p widget is on; null for a null widget.
    static QScreen *screen(QWidget *widget);
    /// The screen at @p pos (logical coordinates), or the primary screen when
    /// no screen contains it. @p found, when given, tells which case it was.
    static QScreen *screen(QPoint pos, bool *found);
    /// Device pixel ratio of the screen of @p widget; 1.0 without a screen.
    static double screenDeviceRatio(QWidget *widget);
    /// Device pixel ratio of screen(pos, nullptr); 1.0 without a screen.
    static double screenDeviceRatio(QPoint pos);
    /// Diagonal of @p screen in inches, from its physical size; 0 for null.
    static float getScreenSize(QScreen *screen);
    /// Diagonal of the screen under the mouse cursor, in inches.
    static float getScreenSize();
    /// The largest diagonal over all screens in inches; 0 without screens.
    static float getMaxScreenSize();
    /// Whether the diagonal of @p screen exceeds 101.6 cm (40 inches).
    static bool isLargeScreen(QScreen *screen);
    /// Whether any screen's diagonal exceeds 101.6 cm.
    static bool isLargeScreen();
    /// The outermost ancestor of @p widget (the widget itself when it has no
    /// parent; null for null).
    static QWidget *getTopLevelParentWidget(QWidget *widget);
    /// Does nothing; kept so the application's existing calls still build.
    static void styleBold(QWidget *widget);

    // QR codes

    /**
     * @p text (as UTF-8) as a QR code, returned as the UTF-8 text of an SVG
     * document: a white background and one square per dark module in
     * @p color (an invalid colour draws black; a colour that is not opaque
     * adds its alpha as fill-opacity), with @p border light modules around
     * the symbol. The encoder picks the smallest version that fits
     * at the lowest error-correction level and raises the level while the
     * data still fit. Large symbols have their squares split over several
     * path elements so that QSvgRenderer draws them whole.
     *
     * Unlike the rest of the library this function throws: a negative
     * @p border raises std::domain_error ("Border must be non-negative"), a
     * text too long for a version-40 symbol raises qrcodegen::data_too_long
     * (a std::length_error). Nothing is returned in either case.
     */
    static QByteArray genQrCode(const QString &text, int border, const QColor &color);
    // gestures and event filters

    /// Hides @p widget when the user presses, releases or double-clicks in
    /// its shadow margin: outside its rectangle less @p shadow on each side.
    /// The handler is a child of the widget; a null widget gets nothing.
    static void handleShadowClick(QWidget *widget, QMargins shadow);
};
