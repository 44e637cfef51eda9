// SPDX-License-Identifier: MIT
//
// rc4, accounts, store and cookie: the ciphers and local stores by hand.
// Account texts and cookie values can be credentials, so they are described
// (null, empty, length) but never printed.
#include "nuvtool.h"

#include <SettingLocalAccount.h>
#include <StorageManager.h>
#include <cookiemanager.h>
#include <rc4.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

using namespace NuvTool;

namespace {

// Four commands, rc4, accounts, store and cookie, drive the library's cipher and local stores from
// the command line. Each run function recognises its words by count and first word, calls the
// library class, prints the outcome and returns 0, 1 when the work fails, or the status of
// usageError. The tour functions show the same classes with fixed input or with what is on disk.
// The functions at the end pack name, help, options, run and tour into a Command, and the
// Registrar constants hand these to the registry before main starts. Lengths stand in for account
// texts and cookie values in all output.
QString describeText(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("null");
    if (text.isEmpty())
        return QStringLiteral("empty");
    return QStringLiteral("%1 characters (not shown)").arg(text.size());
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// ---- rc4 ----

int runRc4(const QCommandLineParser &parser)
{
    // The pointer is dereferenced unchecked because main reaches this function only after finding
    // the same name in the registry. The literal here must therefore stay equal to the name given
    // in rc4Command.
    const Command &self = *findCommand(QStringLiteral("rc4"));
    // A nonzero status means the message is already printed, so it is passed straight on as the
    // exit status.
    if (const int status = checkArgumentCount(self, parser, 0, 0))
        return status;
    if (const int status = requireOptions(self, parser, { QStringLiteral("key") }))
        return status;
    const bool hex = parser.isSet(QStringLiteral("hex"));
    const QString keyText = parser.value(QStringLiteral("key"));
    // Digits are matched in pairs, so "0102" passes while "012" and an empty text do not. The
    // check has to come before fromHex, which skips characters that are not hex digits instead of
    // reporting them.
    static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!hexDigits.match(keyText).hasMatch())
        return usageError(
            self, QStringLiteral("the key must be a non-empty, even number of hex digits"));

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        err() << "nuvtool rc4: cannot read standard input" << Qt::endl;
        return 1;
    }
    // All of standard input is read before the cipher runs. Each crypt call starts the key stream
    // again, so ciphering block by block would give a different result from one call over the
    // whole input.
    const QByteArray data = input.readAll();

    Rc4 rc4;
    rc4.setKey(QByteArray::fromHex(keyText.toLatin1()));
    const QByteArray result = rc4.crypt(data);

    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly)) {
        err() << "nuvtool rc4: cannot write standard output" << Qt::endl;
        return 1;
    }
    // Raw output gets no newline, since one extra byte would change the data for whoever reads the
    // pipe. Feeding the raw result back with the same key gives the input again, as RC4 is its own
    // inverse.
    const QByteArray bytes = hex ? result.toHex() + '\n' : result;
    // A short write shows in the count, but an error on buffered bytes shows only at the flush, so
    // both are tested. The bytes go through QFile because out() is a text stream and would treat
    // them as characters.
    if (output.write(bytes) != bytes.size() || !output.flush()) {
        err() << "nuvtool rc4: cannot write standard output" << Qt::endl;
        return 1;
    }
    return 0;
}

void tourRc4()
{
    QTextStream &o = out();
    Rc4 rc4;
    rc4.setKey(QByteArrayLiteral("Key"));
    o << "RC4 of \"Plaintext\" with the key \"Key\": "
      << rc4.crypt(QByteArrayLiteral("Plaintext")).toHex()
      << " (the published bbf316e8d940af0ad3)\n";
    // Ciphering zero bytes yields the key stream itself, as x XOR 0 is x. Two equal results from
    // the same object therefore show directly that the second call began at the start of the
    // stream.
    Rc4 split;
    split.setKey(QByteArray::fromHex("0102030405"));
    const QByteArray zeros(8, '\0');
    const QByteArray first = split.crypt(zeros);
    const QByteArray second = split.crypt(zeros);
    o << "key 0102030405, two calls of 8 zero bytes: " << first.toHex() << " " << second.toHex()
      << "\n  each call restarts i and j at 0, so the second is not the stream's next 8 bytes"
         " (ccc3524a0a1118a8)\n";
    o << "try: head -c 16 /dev/zero | nuvtool rc4 --key 0102030405 --hex\n";
    o.flush();
}

// ---- accounts ----

void listAccounts()
{
    QTextStream &o = out();
    QVector<UserAccountInfo> accounts;
    // The result only decides the "(does not exist)" note. The count and the loop below work from
    // whatever the call left in the vector, and an empty vector simply prints no account lines.
    const bool exists = SettingLocalAccount::readLocalAccount(accounts);
    o << "accounts file: " << SettingLocalAccount::accountsFilePath()
      << (exists ? QString() : QStringLiteral(" (does not exist)")) << "\n";
    o << "saved accounts: " << accounts.size() << " (largest order key first)\n";
    for (const UserAccountInfo &a : accounts) {
        o << "  uid " << a.uid << ": order key " << a.orderKey << ", auto-login "
          << onOff(a.autoLogin) << ", flag1 " << onOff(a.flag1) << ", value1 " << a.value1
          << ", text1 " << describeText(a.text1) << ", text2 " << describeText(a.text2) << "\n";
    }
    o.flush();
}

// Each form needs both its exact word count and its first word. "accounts add 5" has two words,
// matches no branch and ends at the usage text.
int runAccounts(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("accounts"));
    const QStringList args = parser.positionalArguments();
    if (args.size() == 1 && args.at(0) == QLatin1String("list")) {
        listAccounts();
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("auto-login")) {
        bool ok = false;
        // Conversion fails on empty text, on non-digits and on values above 64 bits. The ok flag
        // must be tested, because a failed conversion returns 0, which looks like a real uid.
        const quint64 uid = args.at(1).toULongLong(&ok);
        if (!ok)
            return usageError(self, QStringLiteral("UID must be an unsigned 64-bit number"));
        const QString state = args.at(2);
        if (state != QLatin1String("on") && state != QLatin1String("off"))
            return usageError(self, QStringLiteral("say on or off"));
        // The state is known to be "on" or "off" by now, so comparing with "on" alone is enough.
        // The message names two causes because the false result does not tell them apart.
        if (!SettingLocalAccount::settingAutoLogin(uid, state == QLatin1String("on"))) {
            err() << "nuvtool accounts: no saved account with uid " << uid
                  << ", or the accounts file could not be written" << Qt::endl;
            return 1;
        }
        // The printed state is read back through isAutoLogin instead of echoing the argument, so
        // the line shows what the library now reports.
        out() << "auto-login of uid " << uid << ": " << onOff(SettingLocalAccount::isAutoLogin(uid))
              << Qt::endl;
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("add")) {
        bool uidOk = false;
        bool keyOk = false;
        // Only uid and orderKey are filled in; the other fields keep what the construction of
        // UserAccountInfo gives them.
        UserAccountInfo entry;
        entry.uid = args.at(1).toULongLong(&uidOk);
        entry.orderKey = args.at(2).toUInt(&keyOk);
        if (!uidOk || !keyOk)
            return usageError(self, QStringLiteral("UID and ORDER_KEY must be unsigned numbers"));
        QVector<UserAccountInfo> accounts;
        // saveLocalAccount is handed the whole list and not just the new entry, so the accounts
        // already saved have to be loaded first.
        SettingLocalAccount::readLocalAccount(accounts);
        // The old entry goes as a whole. Its texts, flags and auto-login state are not carried
        // over to the bare one that takes its place.
        accounts.removeAll(entry); // same uid: replaced
        accounts.append(entry);
        if (!SettingLocalAccount::saveLocalAccount(accounts)) {
            err() << "nuvtool accounts: cannot write " << SettingLocalAccount::accountsFilePath()
                  << Qt::endl;
            return 1;
        }
        listAccounts();
        return 0;
    }
    return usageError(self);
}

// ---- store ----

int runStore(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("store"));
    const QStringList args = parser.positionalArguments();
    StorageManager &store = StorageManager::instance();
    QTextStream &o = out();
    if (args.size() == 2 && args.at(0) == QLatin1String("get")) {
        // An empty string is taken as "not set", so a key holding an empty value would be reported
        // in the same way.
        const std::string value = store.storageGet(args.at(1).toStdString());
        o << args.at(1) << " = "
          << (value.empty() ? QStringLiteral("(not set)") : QString::fromStdString(value))
          << "\nnote: the key/value store lives in memory in one process only; a new nuvtool"
             " process always starts with it empty\n";
        o.flush();
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("set")) {
        const std::string key = args.at(1).toStdString();
        store.storageSet(key, args.at(2).toStdString());
        // The value comes from a fresh storageGet, so the line proves the round trip through the
        // store and does not just repeat the argument.
        o << args.at(1) << " = " << QString::fromStdString(store.storageGet(key))
          << "\nnote: stored in this nuvtool process only; the key/value store is in memory and"
             " is gone when nuvtool exits\n";
        o.flush();
        return 0;
    }
    return usageError(self);
}

void tourStore()
{
    StorageManager &store = StorageManager::instance();
    QTextStream &o = out();
    store.storageSet("greeting", "hello");
    o << "in-process key/value store: set greeting = hello, get greeting = "
      << QString::fromStdString(store.storageGet("greeting")) << ", get Greeting = \""
      << QString::fromStdString(store.storageGet("Greeting")) << "\" (keys are case-sensitive)\n";
    // C++17 evaluates the operands of << from left to right, so the first remove finds the key and
    // the second shows the answer for a key that is gone. The tour also leaves no greeting behind
    // this way.
    o << "remove greeting: " << (store.storageRemove("greeting") ? "true" : "false")
      << ", again: " << (store.storageRemove("greeting") ? "true" : "false") << "\n";
    o.flush();
}

// ---- cookie ----

QString cookieFile()
{
    // AppDataLocation contains the organisation and application names, so this gives the right
    // path only after main has set them. The path is worked out here and not asked of
    // CookieManager, so the two have to be kept in step.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/cookie.data");
}

int runCookie(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("cookie"));
    const QStringList args = parser.positionalArguments();
    QTextStream &o = out();
    if (args.size() == 2 && args.at(0) == QLatin1String("get")) {
        const std::string value = CookieManager::instance().get(args.at(1).toStdString());
        if (value.empty())
            o << args.at(1) << ": not set\n";
        else
            o << args.at(1) << ": set, " << value.size()
              << " bytes (cookie values are not shown)\n";
        o << "cookie file: " << cookieFile() << "\n";
        o.flush();
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("set")) {
        // The size printed below counts UTF-8 bytes, not characters: a value of "é" is reported as
        // 2 bytes.
        const std::string value = args.at(2).toStdString();
        CookieManager::instance().set(args.at(1).toStdString(), value);
        o << args.at(1) << ": stored, " << value.size() << " bytes, in " << cookieFile() << "\n";
        o.flush();
        return 0;
    }
    return usageError(self);
}

// One tour covers both accounts and cookie. It looks at the cookie file through QFileInfo only, so
// no cookie value is read.
void tourFiles()
{
    QTextStream &o = out();
    listAccounts();
    const QFileInfo cookie(cookieFile());
    o << "cookie file: " << cookie.filePath()
      << (cookie.exists() ? QStringLiteral(" (%1 bytes)").arg(cookie.size())
                          : QStringLiteral(" (does not exist)"))
      << "\ntry: nuvtool cookie set sid abc; nuvtool cookie get sid (kept across runs)\n";
    o.flush();
}

// The options callback is left for the caller to set. An empty tour is allowed, and runTour then
// leaves the command out.
Command makeCommand(const char *name, const char *usage, const char *summary,
    std::function<int(const QCommandLineParser &)> exec, std::function<void()> tour, int order)
{
    Command c;
    c.name = QLatin1String(name);
    c.usage = QLatin1String(usage);
    c.summary = QLatin1String(summary);
    c.exec = std::move(exec);
    c.tour = std::move(tour);
    c.tourOrder = order;
    return c;
}

// The words of a command with sub-actions ("get KEY", "set KEY VALUE"),
// shown in --help.
void addActionArguments(QCommandLineParser &p, const char *help, const char *syntax)
{
    // This only feeds the help text. QCommandLineParser does not enforce positional arguments, so
    // the run functions count the words themselves.
    p.addPositionalArgument(QStringLiteral("action"), QLatin1String(help), QLatin1String(syntax));
}

Command rc4Command()
{
    Command c = makeCommand("rc4", "rc4 --key HEX [--hex]",
        "RC4 of standard input to standard output (one call on a freshly keyed cipher); --hex "
        "writes the result as hex",
        runRc4, tourRc4, 60);
    // runCommand calls this before parsing. The third text makes --key take a value, while --hex
    // is a plain switch.
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("key"),
            QStringLiteral("The key: a non-empty, even number of hex digits."),
            QStringLiteral("HEX") });
        p.addOption({ QStringLiteral("hex"), QStringLiteral("Write the result as hex.") });
    };
    return c;
}

Command accountsCommand()
{
    Command c = makeCommand("accounts",
        "accounts list | accounts add UID ORDER_KEY | accounts auto-login UID on|off",
        "the saved accounts (texts are not shown); add a bare entry (same uid replaced); set one "
        "account's auto-login",
        runAccounts, tourFiles, 62);
    c.options = [](QCommandLineParser &p) {
        addActionArguments(p, "list, add UID ORDER_KEY, or auto-login UID on|off",
            "list | add UID ORDER_KEY | auto-login UID on|off");
    };
    return c;
}

Command storeCommand()
{
    Command c = makeCommand("store", "store get KEY | store set KEY VALUE",
        "the in-process key/value store (empty in every new process)", runStore, tourStore, 61);
    c.options = [](QCommandLineParser &p) {
        addActionArguments(p, "get KEY or set KEY VALUE", "get KEY | set KEY VALUE");
    };
    return c;
}

// The tour is empty because tourFiles, which belongs to accounts, already shows the cookie file.
Command cookieCommand()
{
    Command c = makeCommand("cookie", "cookie get KEY | cookie set KEY VALUE",
        "the cookie store, kept in the cookie file (values are not shown)", runCookie, {}, 63);
    c.options = [](QCommandLineParser &p) {
        addActionArguments(p, "get KEY or set KEY VALUE", "get KEY | set KEY VALUE");
    };
    return c;
}

// These constants exist for their constructors, which add the commands to the registry during
// static initialisation. A command without such a line would be unknown to findCommand and absent
// from the help.
const Registrar rc4Reg(rc4Command());
const Registrar accountsReg(accountsCommand());
const Registrar storeReg(storeCommand());
const Registrar cookieReg(cookieCommand());

} // namespace
