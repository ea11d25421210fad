/*
 * Turns the working folder's JSON files into checked values in memory and back, and guards the
 * folder with a lock file. A load goes from ReadJsonObject, which makes sure the text is a JSON
 * object, to FromJson of TConfig or TState, which throws on a wrong shape; a save goes from ToJson
 * through WriteFileAtomically. The loaded objects are independent of the files, so a change
 * reaches the disk only when the caller saves it. Loading and saving do not check for the lock: a
 * caller that loads, changes and saves must call Lock before the load, or a save by another
 * process in between is lost.
 */
#include "QrxSim.Store.h"

#include "QrxSim.Errors.h"
#include "QrxSim.Names.h"
#include "QrxSim.Output.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

using QrxSim::Errors::ESimError;

namespace QrxSim::Store {

namespace {

const QString ConfigName = QStringLiteral("config.json");
const QString StateName = QStringLiteral("state.json");
const QString ToolName = QStringLiteral("tool.json");
const QString LockName = QStringLiteral("lock");

// Being noreturn, it lets the callers go on after a failed check as if the value had the right
// type.
[[noreturn]] void Damaged(const QString& fileName, const QString& why) {
    throw ESimError(QStringLiteral("the file \"%1\" is damaged: %2").arg(fileName, why));
}

// A missing or null value gives an empty list, so a file may leave optional lists out. Anything
// else must be a list of text throughout: "a" is refused, and ["a", 1] is refused at its second
// item.
QStringList ToStringList(const QJsonValue& v, const QString& fileName, const QString& where) {
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        Damaged(fileName, where + QStringLiteral(" is not a list"));
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            Damaged(fileName, where + QStringLiteral(" holds something other than text"));
        out << item.toString();
    }
    return out;
}

QString RequiredText(const QJsonObject& o, const QString& key, const QString& fileName,
                     const QString& where) {
    const QJsonValue v = o.value(key);
    // An absent key reads as undefined, so this one test covers both a missing value and one of
    // another type. An empty string passes.
    if (!v.isString())
        Damaged(fileName, QStringLiteral("%1 has no text \"%2\"").arg(where, key));
    return v.toString();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Configuration

TConfig TConfig::Defaults(const QString& dataDir) {
    TConfig c;
    // The url of the local server is a plain path below dataDir, so these defaults belong to the
    // one folder they were made for.
    c.Servers = {
        {QStringLiteral("qrx"), QStringLiteral("api"),
         QStringLiteral("https://packages.qrxsoftware.example/api/v2"), true},
        {QStringLiteral("community"), QStringLiteral("api"),
         QStringLiteral("https://community.qrxsoftware.example/api/v2"), true},
        {QStringLiteral("local"), QStringLiteral("local"), QDir(dataDir).filePath(QStringLiteral("local")),
         true},
    };
    // Each name in "ides" needs its own "platforms." entry below, because DetectedIDEs joins the
    // two by name.
    c.FSettings[QStringLiteral("ides")] = {QStringLiteral("lazarus"), QStringLiteral("delphi12")};
    c.FSettings[QStringLiteral("platforms.lazarus")] = {QStringLiteral("linux64"),
                                                        QStringLiteral("win64intel")};
    c.FSettings[QStringLiteral("platforms.delphi12")] = {
        QStringLiteral("win32intel"), QStringLiteral("win64intel"), QStringLiteral("linux64")};
    c.FSettings[QStringLiteral("channel")] = {QStringLiteral("stable")};
    c.FSettings[QStringLiteral("build-config")] = {QStringLiteral("release")};
    return c;
}

// Only the list of servers is mandatory. Names and values of settings are taken as they stand,
// without ValidateSetting, so a setting unknown to this code survives a load and a save.
TConfig TConfig::FromJson(const QJsonObject& root, const QString& fileName) {
    TConfig c;
    const QJsonValue servers = root.value(QStringLiteral("servers"));
    if (!servers.isArray())
        Damaged(fileName, QStringLiteral("it has no list of servers"));
    for (const QJsonValue& sv : servers.toArray()) {
        if (!sv.isObject())
            Damaged(fileName, QStringLiteral("a server entry is not an object"));
        const QJsonObject so = sv.toObject();
        TServer s;
        s.Name = RequiredText(so, QStringLiteral("name"), fileName, QStringLiteral("a server"));
        s.Type = RequiredText(so, QStringLiteral("type"), fileName, s.Name);
        s.Url = RequiredText(so, QStringLiteral("url"), fileName, s.Name);
        // A missing or non-boolean flag means disabled here, although a TServer made in code
        // starts enabled.
        s.Enabled = so.value(QStringLiteral("enabled")).toBool(false);
        c.Servers.push_back(s);
    }
    // An absent section reads as an empty object, so the loop does not run and no setting is
    // stored.
    const QJsonObject settings = root.value(QStringLiteral("settings")).toObject();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        c.FSettings[it.key()] = ToStringList(it.value(), fileName, QStringLiteral("setting ") + it.key());
    // Without this section both texts stay empty, which IsStored reports as no credentials.
    const QJsonObject cred = root.value(QStringLiteral("credentials")).toObject();
    c.Credentials.Email = cred.value(QStringLiteral("email")).toString();
    c.Credentials.Code = cred.value(QStringLiteral("code")).toString();
    c.Credentials.Verified = cred.value(QStringLiteral("verified")).toBool(false);
    return c;
}

QJsonObject TConfig::ToJson() const {
    QJsonArray servers;
    for (const TServer& s : Servers) {
        servers.append(QJsonObject{{QStringLiteral("name"), s.Name},
                                   {QStringLiteral("type"), s.Type},
                                   {QStringLiteral("url"), s.Url},
                                   {QStringLiteral("enabled"), s.Enabled}});
    }
    QJsonObject settings;
    for (auto it = FSettings.begin(); it != FSettings.end(); ++it)
        settings.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonObject root{{QStringLiteral("format"), 1},
                     {QStringLiteral("servers"), servers},
                     {QStringLiteral("settings"), settings}};
    // Credentials are written only as a complete pair, so emptying either the email or the code
    // removes the whole section at the next save.
    if (Credentials.IsStored()) {
        root.insert(QStringLiteral("credentials"),
                    QJsonObject{{QStringLiteral("email"), Credentials.Email},
                                {QStringLiteral("code"), Credentials.Code},
                                {QStringLiteral("verified"), Credentials.Verified}});
    }
    return root;
}

// Server names match whatever their case, and the first match wins. The pointer leads into
// Servers, so it must not be used after a server has been added or removed.
TServer* TConfig::FindServer(const QString& name) {
    for (TServer& s : Servers) {
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

const TServer* TConfig::FindServer(const QString& name) const {
    // The cast only shares the search with the other overload, which changes nothing itself.
    return const_cast<TConfig*>(this)->FindServer(name);
}

std::vector<std::pair<QString, QStringList>> TConfig::DetectedIDEs() const {
    std::vector<std::pair<QString, QStringList>> out;
    // An IDE without a platforms setting is still returned, with an empty list, so callers must
    // cope with an IDE that has no targets.
    for (const QString& ide : FSettings.value(QStringLiteral("ides")))
        out.emplace_back(ide, FSettings.value(QStringLiteral("platforms.") + ide));
    return out;
}

bool TConfig::IsSettingName(const QString& name) {
    if (name == u"ides" || name == u"channel" || name == u"build-config")
        return true;
    // The 10 is the length of "platforms.": "platforms.delphi12" leaves "delphi12" to be checked
    // as an IDE name.
    return name.startsWith(u"platforms.") && Names::IsIDEName(name.mid(10));
}

QString TConfig::SettingNamesText() {
    return QStringLiteral("ides, platforms.<ide>, channel, build-config");
}

// The name is checked first because the last branch below treats whatever is left as a list of
// platforms. An empty list passes for "ides" and the platforms settings, but not for "channel" and
// "build-config".
void TConfig::ValidateSetting(const QString& name, const QStringList& values) {
    if (!IsSettingName(name))
        throw ESimError(
            QStringLiteral("unknown setting \"%1\" (settings: %2)").arg(name, SettingNamesText()));
    // The duplicates are removed from a copy, and only their number counts: release, debug,
    // release gives 1 and is refused. The comparison is case-sensitive.
    if (QStringList(values).removeDuplicates() > 0)
        throw ESimError(QStringLiteral("setting \"%1\": a value is given twice").arg(name));
    auto oneOf = [&](const QStringList& allowed) {
        // The size test comes first, so first() is never called on an empty list. Two allowed
        // values together, such as stable and beta, are refused as well.
        if (values.size() != 1 || !allowed.contains(values.first()))
            throw ESimError(QStringLiteral("setting \"%1\" takes exactly one of: %2")
                                .arg(name, allowed.join(QStringLiteral(", "))));
    };
    if (name == u"channel") {
        oneOf({QStringLiteral("stable"), QStringLiteral("beta")});
    } else if (name == u"build-config") {
        oneOf({QStringLiteral("release"), QStringLiteral("debug")});
    } else if (name == u"ides") {
        for (const QString& v : values) {
            if (!Names::IsIDEName(v))
                throw ESimError(QStringLiteral("setting \"ides\": \"%1\" is not an IDE name").arg(v));
        }
    } else {
        for (const QString& v : values) {
            if (!Names::IsPlatformName(v))
                throw ESimError(QStringLiteral("setting \"%1\": \"%2\" is not a platform name").arg(name, v));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Installed products

TPlatformFlags& TInstalledProduct::Flags(const QString& ide, const QString& platform) {
    // Finds the entry for the pair and adds what is missing on the way, so even a mere query can
    // grow the product. The returned reference points into a vector: a later call that adds a
    // platform or an IDE may move the entry, so use the reference before calling again.
    auto ideIt = std::find_if(IDEs.begin(), IDEs.end(), [&](const TIDEFlags& f) { return f.IDE == ide; });
    if (ideIt == IDEs.end()) {
        IDEs.push_back(TIDEFlags{ide, {}});
        // Adding may have moved the vector's storage, so the iterator is taken anew.
        ideIt = IDEs.end() - 1;
    }
    auto& platforms = ideIt->Platforms;
    auto pIt = std::find_if(platforms.begin(), platforms.end(),
                            [&](const TPlatformFlags& f) { return f.Platform == platform; });
    if (pIt == platforms.end()) {
        // A new platform starts neither built nor registered.
        platforms.push_back(TPlatformFlags{platform, false, false});
        return platforms.back();
    }
    return *pIt;
}

TState TState::FromJson(const QJsonObject& root, const QString& fileName) {
    TState st;
    const QJsonValue products = root.value(QStringLiteral("products"));
    if (!products.isArray())
        Damaged(fileName, QStringLiteral("it has no list of products"));
    for (const QJsonValue& pv : products.toArray()) {
        if (!pv.isObject())
            Damaged(fileName, QStringLiteral("a product entry is not an object"));
        const QJsonObject po = pv.toObject();
        TInstalledProduct p;
        p.Id = RequiredText(po, QStringLiteral("id"), fileName, QStringLiteral("a product"));
        p.Name = RequiredText(po, QStringLiteral("name"), fileName, p.Id);
        p.Version = RequiredText(po, QStringLiteral("version"), fileName, p.Id);
        p.Channel = po.value(QStringLiteral("channel")).toString();
        p.Server = po.value(QStringLiteral("server")).toString();
        p.Repository = po.value(QStringLiteral("repository")).toString();
        p.Local = po.value(QStringLiteral("local")).toBool(false);
        p.Dependencies = ToStringList(po.value(QStringLiteral("dependencies")), fileName, p.Id);
        p.SupportedIDEs = ToStringList(po.value(QStringLiteral("supported_ides")), fileName, p.Id);
        p.SupportedPlatforms = ToStringList(po.value(QStringLiteral("supported_platforms")), fileName, p.Id);
        // A missing "ides" list gives no entries. An entry that is not an object reads as an empty
        // one and is then refused for having no "ide" text.
        for (const QJsonValue& iv : po.value(QStringLiteral("ides")).toArray()) {
            const QJsonObject io = iv.toObject();
            TIDEFlags ide{RequiredText(io, QStringLiteral("ide"), fileName, p.Id), {}};
            for (const QJsonValue& fv : io.value(QStringLiteral("platforms")).toArray()) {
                const QJsonObject fo = fv.toObject();
                ide.Platforms.push_back({RequiredText(fo, QStringLiteral("platform"), fileName, p.Id),
                                         fo.value(QStringLiteral("built")).toBool(),
                                         fo.value(QStringLiteral("registered")).toBool()});
            }
            p.IDEs.push_back(std::move(ide));
        }
        // Put sorts as it inserts, so the order in the file does not matter. If an id occurs
        // twice, the later entry replaces the earlier one.
        st.Put(std::move(p));
    }
    return st;
}

QJsonObject TState::ToJson() const {
    QJsonArray products;
    for (const TInstalledProduct& p : FProducts) {
        QJsonArray ides;
        for (const TIDEFlags& ide : p.IDEs) {
            QJsonArray platforms;
            for (const TPlatformFlags& f : ide.Platforms) {
                platforms.append(QJsonObject{{QStringLiteral("platform"), f.Platform},
                                             {QStringLiteral("built"), f.Built},
                                             {QStringLiteral("registered"), f.Registered}});
            }
            ides.append(
                QJsonObject{{QStringLiteral("ide"), ide.IDE}, {QStringLiteral("platforms"), platforms}});
        }
        products.append(QJsonObject{
            {QStringLiteral("id"), p.Id},
            {QStringLiteral("name"), p.Name},
            {QStringLiteral("version"), p.Version},
            {QStringLiteral("channel"), p.Channel},
            {QStringLiteral("server"), p.Server},
            {QStringLiteral("repository"), p.Repository},
            {QStringLiteral("local"), p.Local},
            {QStringLiteral("dependencies"), QJsonArray::fromStringList(p.Dependencies)},
            {QStringLiteral("supported_ides"), QJsonArray::fromStringList(p.SupportedIDEs)},
            {QStringLiteral("supported_platforms"), QJsonArray::fromStringList(p.SupportedPlatforms)},
            {QStringLiteral("ides"), ides}});
    }
    return QJsonObject{{QStringLiteral("format"), 1}, {QStringLiteral("products"), products}};
}

// The binary search relies on the order that Put keeps, and ids must match exactly, case included.
// The pointer holds until the next Put or Remove. Changing Id through it would break the order and
// make later searches miss products.
TInstalledProduct* TState::Find(const QString& id) {
    auto it = std::lower_bound(FProducts.begin(), FProducts.end(), id,
                               [](const TInstalledProduct& p, const QString& key) { return p.Id < key; });
    // The search stops at the first id that is not smaller, which need not be equal: with "a" and
    // "c" stored, looking for "b" stops at "c" and gives null.
    return (it != FProducts.end() && it->Id == id) ? &*it : nullptr;
}

const TInstalledProduct* TState::Find(const QString& id) const {
    return const_cast<TState*>(this)->Find(id);
}

// Replaces a product with the same id as a whole, without merging, so a caller that wants to keep
// the old build flags must carry them over. A new id goes in where the search stopped, as "b"
// before "c", which keeps the list sorted for Find.
void TState::Put(TInstalledProduct product) {
    auto it = std::lower_bound(FProducts.begin(), FProducts.end(), product.Id,
                               [](const TInstalledProduct& p, const QString& key) { return p.Id < key; });
    if (it != FProducts.end() && it->Id == product.Id)
        *it = std::move(product);
    else
        FProducts.insert(it, std::move(product));
}

bool TState::Remove(const QString& id) {
    TInstalledProduct* p = Find(id);
    if (!p)
        return false;
    // Find returns a pointer, and its distance from the start of the storage gives the index that
    // erase needs.
    FProducts.erase(FProducts.begin() + (p - FProducts.data()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

QJsonObject ReadJsonObject(const QString& fileName, const QString& what) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw ESimError(QStringLiteral("cannot read the %1 \"%2\": %3").arg(what, fileName, f.errorString()));
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    // The offset has its own arg call because it is a number; the three texts fill %1 to %3 first.
    if (err.error != QJsonParseError::NoError)
        throw ESimError(QStringLiteral("the %1 \"%2\" is not valid JSON: %3 at offset %4")
                            .arg(what, fileName, err.errorString())
                            .arg(err.offset));
    // Valid JSON can still have another top level: [1, 2] passes the parser and is refused here.
    if (!doc.isObject())
        throw ESimError(QStringLiteral("the %1 \"%2\" does not hold a JSON object").arg(what, fileName));
    return doc.object();
}

void WriteFileAtomically(const QString& fileName, const QByteArray& bytes, bool ownerOnly) {
    // The bytes go to a temporary file until commit, and leaving by an exception discards it. The
    // old file therefore stays whole if any step below fails.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw ESimError(QStringLiteral("cannot write \"%1\": %2").arg(fileName, f.errorString()));
#ifndef _WIN32
    // Whatever the umask or the mode of the file it replaces; set before anything is written.
    // (Windows keeps a user's files private through the profile folder's access list.)
    if (ownerOnly && ::fchmod(f.handle(), 0600) != 0)
        throw ESimError(QStringLiteral("cannot write \"%1\": %2")
                            .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
#else
    Q_UNUSED(ownerOnly);
#endif
    // The result needs no check here: QSaveFile remembers a failed write, and commit then reports
    // it.
    f.write(bytes);
    if (!f.commit())
        throw ESimError(QStringLiteral("cannot write \"%1\": %2").arg(fileName, f.errorString()));
}

namespace {

#ifdef _WIN32
constexpr int LockOpenFlags = O_RDWR | O_CREAT | O_NOINHERIT | O_BINARY;
#else
// The descriptor must not pass to a program started from here: an inherited copy would keep the
// flock alive after this process has closed its own.
constexpr int LockOpenFlags = O_RDWR | O_CREAT | O_CLOEXEC;
#endif

// An exclusive lock on the open file without waiting: 0, EWOULDBLOCK while another process holds
// it, or another error number. Like flock, the lock goes with the descriptor.
int TryLockExclusive(int fd) {
#ifdef _WIN32
    // The zeroed structure places the lock at offset 0, and its length is one byte. Every process
    // must lock the same byte to exclude the others; the file may be empty.
    OVERLAPPED start{};
    if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &start))
        return 0;
    // Windows error codes are not errno values, so a held lock is translated to the code that Lock
    // waits on, and any other failure becomes a general I/O error.
    return GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EIO;
#else
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
#endif
}

} // namespace

// The path is made absolute once, so a later change of the current directory does not move the
// files. From "/srv", the argument "work/../demo" becomes "/srv/demo".
TWorkFolder::TWorkFolder(const QString& dir)
    : FDir(QDir::cleanPath(QDir(dir).absolutePath())) {}

TWorkFolder::~TWorkFolder() {
    // Closing the descriptor releases the lock, while the lock file itself stays on disk. A
    // negative value means that the lock was never taken.
    if (FLockFd >= 0)
        ::close(FLockFd);
}

QString TWorkFolder::DataDir() const {
    return QDir(FDir).filePath(QStringLiteral(".qrx"));
}

void TWorkFolder::MakeDataDir() const {
    const QString dir = DataDir();
    // mkpath also succeeds when the folder exists, so this can run before every save.
    if (!QDir().mkpath(dir))
        throw ESimError(QStringLiteral("cannot create the folder \"%1\"").arg(dir));
#ifndef _WIN32
    // The configuration in it holds the account code: only the owner may look inside.
    if (::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        throw ESimError(QStringLiteral("cannot protect the folder \"%1\": %2")
                            .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
#endif
}

QString TWorkFolder::ConfigFile() const {
    return QDir(DataDir()).filePath(ConfigName);
}

QString TWorkFolder::StateFile() const {
    return QDir(DataDir()).filePath(StateName);
}

QString TWorkFolder::DefaultRepository() const {
    return QDir(DataDir()).filePath(QStringLiteral("packages"));
}

bool TWorkFolder::IsInitialized() const {
    // Only a regular file counts, not a folder of that name. The state file is not asked for,
    // since LoadState accepts its absence.
    return QFileInfo(ConfigFile()).isFile();
}

void TWorkFolder::RequireInitialized() const {
    if (!IsInitialized())
        throw ESimError(QStringLiteral("the working folder \"%1\" is not initialized; run \"qrx config\" "
                                       "there first")
                            .arg(FDir));
}

// Repeated calls on one object do nothing once the lock is held; they are not counted, and there
// is no early unlock.
void TWorkFolder::Lock(int timeoutMs) {
    if (FLockFd >= 0)
        return;
    // The lock file lies in the data folder, so that folder must exist first. Locking therefore
    // creates it even where the working folder is not initialized yet.
    MakeDataDir();
    const QByteArray path = QFile::encodeName(QDir(DataDir()).filePath(LockName));
    // An existing lock file is normal and is simply opened. What counts is the lock on the
    // descriptor, so a file left by an ended process blocks nobody.
    const int fd = ::open(path.constData(), LockOpenFlags, 0600);
    if (fd < 0)
        throw ESimError(QStringLiteral("cannot open the lock file \"%1\": %2")
                            .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The attempt comes before the time check, so a timeout of 0 still tries once. The time is
        // looked at only between attempts, so the wait can overrun by about one sleep.
        const int e = TryLockExclusive(fd);
        if (e == 0)
            break;
        // A call interrupted by a signal is tried again like a busy lock. On other errors the
        // descriptor is closed by hand, because FLockFd is not set yet and the destructor would
        // not close it.
        if (e != EWOULDBLOCK && e != EINTR) {
            ::close(fd);
            throw ESimError(QStringLiteral("cannot lock \"%1\": %2")
                                .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(e))));
        }
        if (timer.elapsed() >= timeoutMs) {
            ::close(fd);
            throw ESimError(QStringLiteral("another qrx process is working in \"%1\"; try again when it has "
                                           "finished")
                                .arg(FDir));
        }
        Output::Sleep(20);
    }
    // Set only once the lock is held, so a failed call leaves the object unlocked and Lock can be
    // called again.
    FLockFd = fd;
}

// A missing configuration is an error here, not a set of defaults. Call RequireInitialized first
// to give the user the more helpful message.
TConfig TWorkFolder::LoadConfig() const {
    return TConfig::FromJson(ReadJsonObject(ConfigFile(), QStringLiteral("configuration file")),
                             ConfigFile());
}

void TWorkFolder::SaveConfig(const TConfig& config) const {
    // Also a folder that an earlier version left open to others.
    MakeDataDir();
    WriteFileAtomically(ConfigFile(), QJsonDocument(config.ToJson()).toJson(QJsonDocument::Indented),
                        /*ownerOnly=*/true);
}

TState TWorkFolder::LoadState() const {
    // No state file means that nothing is installed yet. A damaged one throws instead of counting
    // as empty, so a following save cannot wipe the list of products.
    if (!QFileInfo::exists(StateFile()))
        return TState();
    return TState::FromJson(ReadJsonObject(StateFile(), QStringLiteral("state file")), StateFile());
}

void TWorkFolder::SaveState(const TState& state) const {
    // The data folder is not created here, so it must exist already; Lock and Initialize both see
    // to that.
    WriteFileAtomically(StateFile(), QJsonDocument(state.ToJson()).toJson(QJsonDocument::Indented));
}

QString TWorkFolder::UpdatedToolVersion() const {
    const QString file = QDir(DataDir()).filePath(ToolName);
    if (!QFileInfo::exists(file))
        return {};
    // A file without a text "version" gives an empty string, the same answer as no file at all.
    return ReadJsonObject(file, QStringLiteral("tool file")).value(QStringLiteral("version")).toString();
}

void TWorkFolder::SetUpdatedToolVersion(const QString& version) const {
    MakeDataDir();
    WriteFileAtomically(QDir(DataDir()).filePath(ToolName),
                        QJsonDocument(QJsonObject{{QStringLiteral("version"), version}}).toJson());
}

void TWorkFolder::Initialize(const TConfig& config, const TState& state) const {
    MakeDataDir();
    // If this throws, the configuration is not written, so a new folder stays uninitialized and
    // Initialize can simply be run again.
    SaveState(state);
    SaveConfig(config);
}

} // namespace QrxSim::Store
