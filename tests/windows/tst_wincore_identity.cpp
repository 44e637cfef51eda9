// SPDX-License-Identifier: MIT
//
// Device identity from the registry. The tests write the values they read
// (and put back what was there), in the Wine prefix's own registry. The
// CTest set-up makes Wine report Windows 10 to this program (Wine 8 has no
// Windows 11), so the Windows 11 rule is shown by the version table.
#include "nuvwincore.h"
#include "wincoretest.h"

#include <vector>

using NuvWinCore::RegistryValue;

namespace {

const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t kProcessor[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// Sets one HKLM value for the test's lifetime; the value that was there
// (or its absence) comes back afterwards.
class ScopedValue {
public:
    // The key is opened before the old value is read. m_key staying null is the sign that this
    // failed: setBytes, setText and remove then return false, so a test's REQUIRE stops it instead
    // of letting it run on unprepared data.
    ScopedValue(const std::wstring &key, const std::wstring &name)
        : m_name(name)
    {
        // Created rather than just opened, because a prefix may lack the key. KEY_WOW64_64KEY
        // picks the 64-bit view, so a 32-bit build isn't redirected to another copy of SOFTWARE.
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &m_key, nullptr);
        DWORD size = 0;
        // The first query passes no buffer and yields the type and byte count; the second fills a
        // buffer of that size. A value of zero bytes still sets m_had.
        if (m_key && RegQueryValueExW(m_key, name.c_str(), nullptr, &m_type, nullptr, &size) == 0) {
            m_saved.resize(size);
            m_had = RegQueryValueExW(m_key, name.c_str(), nullptr, &m_type, m_saved.data(), &size)
                == 0;
        }
    }
    // Runs on leaving the scope, after however many changes the test made, and undoes them in one
    // step. The saved type goes back along with the bytes, since a test may have replaced text by
    // a number.
    ~ScopedValue()
    {
        if (!m_key)
            return;
        if (m_had)
            RegSetValueExW(m_key, m_name.c_str(), 0, m_type, m_saved.data(), DWORD(m_saved.size()));
        else
            RegDeleteValueW(m_key, m_name.c_str());
        RegCloseKey(m_key);
    }
    // A copy would restore the value and close the same key a second time.
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

    // Stores the bytes exactly as given, with size counted in bytes, so a test can write text
    // without a NUL, an odd length or a type that isn't text.
    bool setBytes(DWORD type, const void *data, std::size_t size)
    {
        return m_key
            && RegSetValueExW(
                   m_key, m_name.c_str(), 0, type, static_cast<const BYTE *>(data), DWORD(size))
            == 0;
    }
    // With its terminating NUL, as programs normally store text.
    bool setText(const std::wstring &text)
    {
        // The size counts the NUL: "1909" is stored as 5 units, 10 bytes.
        return setBytes(REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    // A value that is already absent counts as removed, since callers need the absence and not the
    // deletion. False means that the key isn't open or access was denied.
    bool remove() { return m_key && RegDeleteValueW(m_key, m_name.c_str()) != ERROR_ACCESS_DENIED; }

private:
    std::wstring m_name;
    HKEY m_key = nullptr;
    DWORD m_type = REG_NONE;
    std::vector<BYTE> m_saved;
    // Kept apart from m_saved, whose emptiness can't tell an absent value from one that held no
    // bytes.
    bool m_had = false;
};

RegistryValue found(const wchar_t *text)
{
    RegistryValue value;
    value.status = RegistryValue::Found;
    value.text = text;
    return value;
}

// A value that is there but not text (a number, say): read as empty.
RegistryValue unreadable()
{
    RegistryValue value;
    value.status = RegistryValue::Failed;
    value.errorCode = ERROR_UNSUPPORTED_TYPE;
    return value;
}

} // namespace

// Every row passes major 10, Windows 11 included: the build number alone decides, with 21999
// giving "10" and 22000 giving "11".
TEST_CASE("the version text of Windows 10 and later")
{
    // A default-constructed RegistryValue serves as the value that isn't there, which is what lets
    // ReleaseId be used.
    const RegistryValue missing;
    struct Row {
        const char *name;
        unsigned long build;
        RegistryValue releaseId, displayVersion;
        std::wstring expected;
    };
    const Row rows[] = {
        { "Windows 10 with only ReleaseId", 18363, found(L"1909"), missing, L"10 (1909)" },
        { "Windows 10 with DisplayVersion", 19044, found(L"2009"), found(L"21H2"), L"10 (21H2)" },
        { "last build before 11", 21999, found(L"2009"), found(L"21H2"), L"10 (21H2)" },
        { "first build of 11", 22000, found(L"2009"), found(L"21H2"), L"11 (21H2)" },
        { "Windows 11 22H2", 22621, found(L"2009"), found(L"22H2"), L"11 (22H2)" },
        { "Windows 11 with only ReleaseId", 22631, found(L"2009"), missing, L"11 (2009)" },
        { "empty DisplayVersion wins", 19045, found(L"2009"), found(L""), L"10 ()" },
        { "neither value", 19045, missing, missing, L"10 ()" },
        { "unreadable DisplayVersion still wins", 19045, found(L"2009"), unreadable(), L"10 ()" },
        { "unreadable ReleaseId alone", 19045, unreadable(), missing, L"10 ()" },
    };
    for (const Row &row : rows) {
        INFO("row: " << std::string(row.name));
        NuvWinCore::ReleaseNames names;
        names.releaseId = row.releaseId;
        names.displayVersion = row.displayVersion;
        CHECK(NuvWinCore::windows10VersionText(10, row.build, names) == row.expected);
    }
}

TEST_CASE("the running version is what Wine reports to this program")
{
    const NuvWinCore::WindowsVersion version = NuvWinCore::runningVersion();
    INFO("the CTest set-up gives tst_wincore_identity.exe Wine's Windows 10 "
         "(HKCU\\Software\\Wine\\AppDefaults)");
    CHECK(version.major == 10);
    CHECK(version.minor == 0);
    // A range instead of an exact build, so another Windows 10 build passes too. The upper bound
    // keeps the version on the 10 side of the 22000 rule, which the "10 (...)" texts of the next
    // test rely on.
    CHECK(version.build > 10000);
    CHECK(version.build < 22000);
}

TEST_CASE("the release comes from DisplayVersion, else ReleaseId")
{
    // Two guards on one key, each with its own handle and its own value to put back.
    ScopedValue releaseId(kCurrentVersion, L"ReleaseId");
    ScopedValue displayVersion(kCurrentVersion, L"DisplayVersion");
    const NuvWinCore::WindowsVersion version = NuvWinCore::runningVersion();
    REQUIRE(version.major == 10);

    // ReleaseId keeps 1909 through the next steps, so a wrong fallback would show up as "10
    // (1909)".
    REQUIRE(releaseId.setText(L"1909"));
    REQUIRE(displayVersion.remove());
    CHECK(NuvWinCore::windows10VersionText(
              version.major, version.build, NuvWinCore::readReleaseNames())
        == L"10 (1909)");

    REQUIRE(displayVersion.setText(L"21H2"));
    CHECK(NuvWinCore::windows10VersionText(
              version.major, version.build, NuvWinCore::readReleaseNames())
        == L"10 (21H2)");

    // Held, but as a number: the key holds DisplayVersion, so ReleaseId is
    // not used, and the number is no text.
    const DWORD number = 2009;
    REQUIRE(displayVersion.setBytes(REG_DWORD, &number, sizeof number));
    const NuvWinCore::ReleaseNames numeric = NuvWinCore::readReleaseNames();
    CHECK(numeric.displayVersion.status == RegistryValue::Failed);
    CHECK(NuvWinCore::windows10VersionText(version.major, version.build, numeric) == L"10 ()");

    // With both values gone the status must be Missing, not Failed: Missing permits the fallback,
    // Failed blocks it.
    REQUIRE(releaseId.remove());
    REQUIRE(displayVersion.remove());
    const NuvWinCore::ReleaseNames none = NuvWinCore::readReleaseNames();
    CHECK(none.releaseId.status == RegistryValue::Missing);
    CHECK(none.displayVersion.status == RegistryValue::Missing);
}

TEST_CASE("the processor name as stored, however it is stored")
{
    // One guard spans all rows: each row overwrites the value of the one before, and the original
    // returns once at the end.
    ScopedValue value(kProcessor, L"ProcessorNameString");
    const std::wstring spaced = L"  Intel(R)  Core(TM)   i5-8250U CPU @ 1.60GHz  ";
    struct Row {
        const char *name;
        DWORD type;
        std::wstring bytes; // the value's data, as UTF-16 units
        // Separate from the length of bytes, so a row can include the NUL, leave it out or cut a
        // unit in half. "Zen 4" is 10 bytes without its NUL; 11 adds half a unit, which the reader
        // must drop.
        std::size_t byteCount; // how many bytes of it are stored
        RegistryValue::Status status;
        std::wstring text;
    };
    const std::wstring noNul = L"Zen 4";
    // Joined from pieces because a plain literal would end at the inner NUL. All 10 units and the
    // final NUL are stored, 22 bytes, yet just "AMD" is expected.
    const std::wstring inner = std::wstring(L"AMD") + L'\0' + L"hidden";
    const Row rows[] = {
        { "runs of spaces kept (the caller simplifies)", REG_SZ, spaced, (spaced.size() + 1) * 2,
            RegistryValue::Found, spaced },
        { "no terminating NUL", REG_SZ, noNul, noNul.size() * 2, RegistryValue::Found, noNul },
        { "odd byte count", REG_SZ, noNul, noNul.size() * 2 + 1, RegistryValue::Found, noNul },
        { "text ends at a NUL inside", REG_SZ, inner, (inner.size() + 1) * 2, RegistryValue::Found,
            L"AMD" },
        { "expandable text not expanded", REG_EXPAND_SZ, L"%PROCESSOR%", 24, RegistryValue::Found,
            L"%PROCESSOR%" },
        { "empty value", REG_SZ, L"", 0, RegistryValue::Found, L"" },
        { "refused: a number", REG_DWORD, L"\x0001\x0000", 4, RegistryValue::Failed, L"" },
        { "refused: binary", REG_BINARY, L"ab", 4, RegistryValue::Failed, L"" },
    };
    for (const Row &row : rows) {
        INFO("row: " << std::string(row.name));
        std::wstring data = row.bytes;
        // Pads with zeros so that the buffer covers byteCount: 11 bytes need 6 units (11 / 2 + 1),
        // and 0 bytes still get one. The padding also supplies the NUL of the text rows and the
        // upper half of the REG_DWORD.
        data.resize(row.byteCount / 2 + 1);
        REQUIRE(value.setBytes(row.type, data.data(), row.byteCount));
        const RegistryValue read = NuvWinCore::readProcessorName();
        CHECK(read.status == row.status);
        CHECK(read.text == row.text);
    }
}

TEST_CASE("a huge value is refused, not read")
{
    ScopedValue value(kProcessor, L"ProcessorNameString");
    const std::wstring huge(600 * 1024, L'x'); // 1.2 MB
    REQUIRE(value.setText(huge));
    // The refusal must give no text at all, not a shortened beginning of the value.
    const RegistryValue read = NuvWinCore::readProcessorName();
    CHECK(read.status == RegistryValue::Failed);
    CHECK(read.text.empty());
}

TEST_CASE("a missing board maker reads as missing and empty")
{
    ScopedValue value(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardManufacturer");
    // The guard has made sure that the key exists, so what is missing here is the value alone.
    REQUIRE(value.remove());
    const RegistryValue read = NuvWinCore::readBoardVendor();
    CHECK(read.status == RegistryValue::Missing);
    CHECK(read.text.empty());

    REQUIRE(value.setText(L"Micro-Star International Co., Ltd."));
    CHECK(NuvWinCore::readBoardVendor().text == L"Micro-Star International Co., Ltd.");
}

TEST_CASE("a key or name that can't exist is missing or refused")
{
    CHECK(NuvWinCore::readMachineString(L"SOFTWARE\\NuvNoSuchKey", L"x").status
        == RegistryValue::Missing);
    // The explicit length 10 (7 + NUL + 2) keeps the part after the NUL. Failed shows that such a
    // name is rejected, not cut to "Release" and looked up.
    CHECK(NuvWinCore::readMachineString(kCurrentVersion, std::wstring(L"Release\0Id", 10)).status
        == RegistryValue::Failed);
}
