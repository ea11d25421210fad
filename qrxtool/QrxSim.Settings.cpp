/*
 * Carries out the commands that show and change a working folder's configuration: its servers,
 * stored credentials and settings, plus the first-time creation of the folder. Commands that
 * change an existing configuration take the folder lock, load the configuration into a local copy,
 * edit that copy, save it whole and only then print the result. Problems are reported by throwing
 * before the save, so a rejected request writes nothing, and a normal return is 0. The plain
 * listing commands read without the lock.
 */
#include "QrxSim.Settings.h"

#include "QrxSim.Catalog.h"
#include "QrxSim.Errors.h"
#include "QrxSim.Json.h"
#include "QrxSim.Names.h"
#include "QrxSim.Output.h"
#include "QrxSim.Store.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

using QrxSim::Errors::ESimError;
using QrxSim::Errors::EUsageError;
using QrxSim::Json::TJsonWriter;
using QrxSim::Operations::TContext;
using QrxSim::Store::TConfig;
using QrxSim::Store::TInstalledProduct;
using QrxSim::Store::TServer;

namespace QrxSim::Settings {

namespace {

// Accepts the two words in any letter case, so "TRUE" passes, while "1", "yes" or " true" with a
// blank throws. The text in what becomes the start of the error message.
bool ParseBool(const QString& text, const QString& what) {
    if (text.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    throw EUsageError(QStringLiteral("%1 must be True or False, not \"%2\"").arg(what, text));
}

// Writes the bracketed form that ParseListText reads: one value 5 gives "[5]" and an empty list
// gives "[]".
QString ListText(const QStringList& values) {
    return u'[' + values.join(u',') + u']';
}

// "[a,b]" -> a, b; "[]" -> nothing; "a" -> a.
QStringList ParseListText(const QString& text) {
    // Only the outer blanks go: "[a, b]" yields "a" and " b" with its blank kept. Without brackets
    // a comma does not split, so "a,b" is one value, and empty text is a list of one empty value,
    // unlike "[]".
    const QString t = text.trimmed();
    if (t.size() >= 2 && t.startsWith(u'[') && t.endsWith(u']')) {
        const QString inner = t.mid(1, t.size() - 2);
        // Splitting an empty string would return one empty element, so "[]" needs its own case to
        // mean no values.
        return inner.isEmpty() ? QStringList() : inner.split(u',');
    }
    return {t};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// servers

int ServerList(TContext& ctx) {
    ctx.Folder.RequireInitialized();
    const TConfig config = ctx.Folder.LoadConfig();
    if (ctx.Args.Has(QStringLiteral("json"))) {
        // The writer fills the body buffer directly and the object is keyed by server name; the
        // empty Line() after it ends the document with a newline.
        TJsonWriter w(ctx.Out.Buffer());
        w.BeginObject();
        for (const TServer& s : config.Servers) {
            w.Key(s.Name);
            w.BeginObject();
            w.Member(u"url", s.Url);
            w.Member(u"type", s.Type);
            w.Member(u"enabled", s.Enabled);
            w.EndObject();
        }
        w.EndObject();
        ctx.Out.Line();
        return 0;
    }
    // Negative widths pad on the right, to 16 and 8 characters, and longer text is not cut. The
    // address goes in with the last arg() call, because a later call would take an escape such as
    // "%20" in it for a place marker.
    for (const TServer& s : config.Servers)
        ctx.Out.Line(QStringLiteral("%1 %2 %3 %4")
                         .arg(s.Name, -16)
                         .arg(s.Type, -8)
                         .arg(s.Enabled ? QStringLiteral("enabled ") : QStringLiteral("disabled"), s.Url));
    return 0;
}

// Needs four positional arguments, which are indexed without a count check. The checks on the
// arguments alone come before any use of the folder, so a usage error is reported even when the
// folder is not initialized.
int ServerAdd(TContext& ctx) {
    // One leading letter or digit plus up to 63 more characters, so 1 to 64 in total; "a.b" passes
    // and ".a" does not.
    static const QRegularExpression nameRe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    const QString name = ctx.Args.Positional[0];
    const QString type = ctx.Args.Positional[1];
    const QString url = ctx.Args.Positional[2].trimmed();
    const bool enabled = ParseBool(ctx.Args.Positional[3], QStringLiteral("the enabled flag"));
    if (!nameRe.match(name).hasMatch())
        throw EUsageError(
            QStringLiteral("\"%1\" is not a valid server name (letters, digits, '.', '_' and '-')")
                .arg(name));
    if (type != u"zipfile" && type != u"api")
        throw EUsageError(QStringLiteral("unknown server type \"%1\" (types: zipfile, api)").arg(type));
    if (url.isEmpty())
        throw EUsageError(QStringLiteral("the server address is empty"));
    static const QRegularExpression apiRe(QStringLiteral("^(https?|file)://"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Only the api type needs a scheme, in any letter case; a zipfile server takes any address
    // that is not empty.
    if (type == u"api" && !apiRe.match(url).hasMatch())
        throw EUsageError(
            QStringLiteral("an api server needs an http://, https:// or file:// address, not \"%1\"")
                .arg(url));
    ctx.Folder.RequireInitialized();
    // The lock must come before the load. Otherwise two runs could load the same configuration and
    // the later save would drop the server added by the other.
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    TConfig config = ctx.Folder.LoadConfig();
    if (Names::IsReservedServerName(name))
        throw ESimError(QStringLiteral("the name \"%1\" belongs to a built-in server").arg(name));
    // The message shows the name as stored, not as typed.
    if (const TServer* existing = config.FindServer(name))
        throw ESimError(QStringLiteral("a server named \"%1\" already exists").arg(existing->Name));
    config.Servers.push_back({name, type, url, enabled});
    ctx.Folder.SaveConfig(config);
    ctx.Out.Line(
        QStringLiteral("Server \"%1\" added (%2, %3).").arg(name, type, enabled ? "enabled" : "disabled"));
    return 0;
}

int ServerEnable(TContext& ctx) {
    const QString name = ctx.Args.Positional[0];
    const bool enabled = ParseBool(ctx.Args.Positional[1], QStringLiteral("the enabled flag"));
    ctx.Folder.RequireInitialized();
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    TConfig config = ctx.Folder.LoadConfig();
    // The pointer leads into config.Servers, so setting the flag through it changes the copy that
    // is saved next. Built-in servers are not refused here, since disabling them is the
    // alternative that ServerRemove suggests.
    TServer* s = config.FindServer(name);
    if (!s)
        throw ESimError(QStringLiteral("unknown server \"%1\"").arg(name));
    s->Enabled = enabled;
    ctx.Folder.SaveConfig(config);
    ctx.Out.Line(QStringLiteral("Server \"%1\" %2.").arg(s->Name, enabled ? "enabled" : "disabled"));
    return 0;
}

int ServerRemove(TContext& ctx) {
    const QString name = ctx.Args.Positional[0];
    ctx.Folder.RequireInitialized();
    // This depends on the name alone, so it is settled before waiting for the lock.
    if (Names::IsReservedServerName(name))
        throw ESimError(QStringLiteral("the built-in server \"%1\" cannot be removed; disable it with \"qrx "
                                       "server-enable %1 False\"")
                            .arg(name));
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    TConfig config = ctx.Folder.LoadConfig();
    const TServer* s = config.FindServer(name);
    if (!s)
        throw ESimError(QStringLiteral("unknown server \"%1\"").arg(name));
    // Copied before the erase, which moves later servers down and leaves s pointing at another
    // element or past the end.
    const QString removed = s->Name;
    // The pointer's distance from the start of the array is the index: for the third server it is
    // 2, and begin() + 2 is erased.
    config.Servers.erase(config.Servers.begin() + (s - config.Servers.data()));
    ctx.Folder.SaveConfig(config);
    ctx.Out.Line(QStringLiteral("Server \"%1\" removed.").arg(removed));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// credentials

int Credentials(TContext& ctx) {
    // The returned folder is not used; the call is made so that a -repo: folder that does not
    // exist is refused in every mode of the command.
    Operations::RepositoryFolder(ctx);
    const bool print = ctx.Args.Has(QStringLiteral("print"));
    const bool hasEmail = ctx.Args.Has(QStringLiteral("email"));
    const bool hasCode = ctx.Args.Has(QStringLiteral("code"));
    const bool check = ctx.Args.Has(QStringLiteral("check"));
    if (print) {
        if (hasEmail || hasCode || check)
            throw EUsageError(
                QStringLiteral("credentials: -print cannot be combined with -email:, -code: or -check"));
        ctx.Folder.RequireInitialized();
        const Store::TCredentials cred = ctx.Folder.LoadConfig().Credentials;
        // The JSON form gives the code in full and has both keys whether or not anything is
        // stored. The text form replaces each character of the code with an asterisk, so only its
        // length shows.
        if (ctx.Args.Has(QStringLiteral("json"))) {
            TJsonWriter w(ctx.Out.Buffer());
            w.BeginObject();
            w.Member(u"email", cred.Email);
            w.Member(u"code", cred.Code);
            w.EndObject();
            ctx.Out.Line();
        } else if (cred.IsStored()) {
            ctx.Out.Line(QStringLiteral("E-mail: %1").arg(cred.Email));
            ctx.Out.Line(
                QStringLiteral("Code:   %1 (%2)")
                    .arg(QString(cred.Code.size(), u'*'), cred.Verified ? "checked" : "not checked yet"));
        } else {
            ctx.Out.Line(QStringLiteral("No credentials are stored."));
        }
        return 0;
    }
    if (ctx.Args.Has(QStringLiteral("json")))
        throw EUsageError(QStringLiteral("credentials: -json goes with -print only"));
    if (!hasEmail || !hasCode)
        throw EUsageError(QStringLiteral(
            "credentials: give -print, or both -email:ADDRESS and -code:CODE (with -check to verify)"));
    // Trimmed before the check, so that the checked text and the stored text are the same.
    const QString email = ctx.Args.Value(QStringLiteral("email")).trimmed();
    const QString code = ctx.Args.Value(QStringLiteral("code")).trimmed();
    ctx.Folder.RequireInitialized();
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    TConfig config = ctx.Folder.LoadConfig();
    // RejectCredentials does not return, so a refused pair never reaches the save and the
    // credentials stored earlier stay in place.
    if (check && !Operations::CredentialsAccepted(email, code))
        Operations::RejectCredentials();
    // The last field records whether this run did the check. Storing the same pair again without
    // -check therefore turns "checked" back into "not checked yet".
    config.Credentials = {email, code, check};
    ctx.Folder.SaveConfig(config);
    if (check)
        ctx.Out.Line(QStringLiteral("Credentials for %1 were accepted and stored.").arg(email));
    else
        ctx.Out.Line(
            QStringLiteral("Credentials for %1 stored; they are checked on the next download from the "
                           "server \"qrx\".")
                .arg(email));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// configuration

namespace {

// Builds the installed products of a new folder: none for an empty seed, the catalog folder's
// seed.json for "demo", and otherwise the file that the seed names. One bad entry throws and
// discards the whole state.
Store::TState SeedState(const TContext& ctx, const TConfig& config) {
    Store::TState state;
    const QString seed = ctx.Knobs.Seed();
    if (seed.isEmpty())
        return state;
    const QString catalogDir = Catalog::CatalogDir(ctx.Knobs);
    const QString file = seed == u"demo" ? QDir(catalogDir).filePath(QStringLiteral("seed.json")) : seed;
    const QJsonObject root = Store::ReadJsonObject(file, QStringLiteral("seed file"));
    // Keeps each server's catalog after its first use, so several products from one server load
    // the file once.
    QHash<QString, std::vector<Catalog::TCatalogProduct>> catalogs;
    const auto detected = config.DetectedIDEs();
    for (const QJsonValue& v : root.value(QStringLiteral("installed")).toArray()) {
        const QJsonObject o = v.toObject();
        TInstalledProduct p;
        p.Id = o.value(QStringLiteral("id")).toString();
        p.Version = o.value(QStringLiteral("version")).toString();
        p.Local = o.value(QStringLiteral("local")).toBool(false);
        p.Channel = config.Setting(QStringLiteral("channel")).value(0);
        if (!Catalog::IsProductId(p.Id) || !Catalog::IsVersionText(p.Version))
            throw ESimError(
                QStringLiteral("seed file \"%1\": an entry has no valid id or version").arg(file));
        // A local product has no catalog entry to draw on: its name falls back to the id, and its
        // dependencies and supported IDEs and platforms are left as constructed.
        if (p.Local) {
            p.Name = o.value(QStringLiteral("name")).toString(p.Id);
            p.Server = QStringLiteral("local");
        } else {
            p.Server = o.value(QStringLiteral("server")).toString();
            if (!catalogs.contains(p.Server)) {
                // Tested before the name becomes part of a file name. Names already in the hash
                // have passed, so the test is needed only on first use.
                if (p.Server != u"qrx" && p.Server != u"community")
                    throw ESimError(
                        QStringLiteral("seed file \"%1\": %2 names no built-in server").arg(file, p.Id));
                catalogs.insert(p.Server,
                                Catalog::LoadCatalogFile(
                                    QDir(catalogDir).filePath(p.Server + QStringLiteral(".json")), p.Server));
            }
            const auto& list = catalogs[p.Server];
            // Matches on the id alone; the version given in the seed is kept even if the catalog
            // lists a different one.
            auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.Id == p.Id; });
            if (it == list.end())
                throw ESimError(QStringLiteral("seed file \"%1\": the server %2 has no product %3")
                                    .arg(file, p.Server, p.Id));
            p.Name = it->Name;
            p.Dependencies = it->Dependencies;
            p.SupportedIDEs = it->IDEs;
            p.SupportedPlatforms = it->Platforms;
        }
        // Adds flags just for detected pairs that the product supports: with two detected
        // platforms of which it supports one, one entry is set. This must precede Put, which takes
        // over p.
        for (const auto& [ide, platforms] : detected) {
            for (const QString& platform : platforms) {
                if (p.Supports(ide, platform))
                    p.Flags(ide, platform) = {platform, true, true};
            }
        }
        state.Put(std::move(p));
    }
    return state;
}

void PrintConfig(TContext& ctx, const TConfig& config) {
    ctx.Out.Line(QStringLiteral("Configuration file: %1").arg(ctx.Folder.ConfigFile()));
    ctx.Out.Line(QStringLiteral("Servers:"));
    for (const TServer& s : config.Servers)
        ctx.Out.Line(QStringLiteral("  %1 (%2, %3) %4")
                         .arg(s.Name, s.Type, s.Enabled ? "enabled" : "disabled", s.Url));
    ctx.Out.Line(QStringLiteral("Settings:"));
    // begin() and end() come from separate calls, so Settings() has to return the same container
    // both times.
    for (auto it = config.Settings().begin(); it != config.Settings().end(); ++it)
        ctx.Out.Line(QStringLiteral("  %1 = %2").arg(it.key(), ListText(it.value())));
    ctx.Out.Line(config.Credentials.IsStored()
                     ? QStringLiteral("Credentials: stored for %1").arg(config.Credentials.Email)
                     : QStringLiteral("Credentials: none"));
}

} // namespace

// With -print the folder is still created if needed; the option only drops the two extra messages.
int Config(TContext& ctx) {
    const bool silent = ctx.Args.Has(QStringLiteral("print"));
    // Taken before the IsInitialized test, so that two first runs cannot both find the folder new
    // and initialize it.
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    if (!ctx.Folder.IsInitialized()) {
        const TConfig defaults = TConfig::Defaults(ctx.Folder.DataDir());
        // SeedState is evaluated before Initialize is entered, so a faulty seed file stops the
        // command before the folder is set up.
        ctx.Folder.Initialize(defaults, SeedState(ctx, defaults));
        if (!silent)
            ctx.Out.Line(QStringLiteral("Initialized the working folder \"%1\".").arg(ctx.Folder.Dir()));
    }
    // Loaded again even right after initialization, so the output shows what was stored.
    PrintConfig(ctx, ctx.Folder.LoadConfig());
    if (!silent)
        ctx.Out.Line(QStringLiteral("Change a setting with: qrx config-write -p:NAME=VALUE"));
    return 0;
}

int ConfigRead(TContext& ctx) {
    const QString name = ctx.Args.Positional[0];
    ctx.Folder.RequireInitialized();
    if (!TConfig::IsSettingName(name))
        throw ESimError(
            QStringLiteral("unknown setting \"%1\" (settings: %2)").arg(name, TConfig::SettingNamesText()));
    // Prints the list form even for a single value, which config-write accepts back as VALUE.
    ctx.Out.Line(ListText(ctx.Folder.LoadConfig().Setting(name)));
    return 0;
}

// Applies all parameters or none: they change one copy in the given order, and a bad one throws
// before the single save, undoing the good ones ahead of it.
int ConfigWrite(TContext& ctx) {
    ctx.Folder.RequireInitialized();
    const QStringList params = ctx.Args.Values(QStringLiteral("p"));
    if (params.isEmpty())
        throw EUsageError(QStringLiteral("config-write: give at least one -p:NAME=VALUE"));
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    TConfig config = ctx.Folder.LoadConfig();
    // Held back until the save has succeeded, so no change is announced that was not stored.
    QStringList changed;
    for (const QString& param : params) {
        const qsizetype eq = param.indexOf(u'=');
        // Covers both a missing "=" (-1) and an empty name (0). The first "=" is the separator, so
        // "a=b=c" gives the name "a" and the value "b=c".
        if (eq <= 0)
            throw EUsageError(
                QStringLiteral("config-write: \"%1\" is not of the form NAME=VALUE").arg(param));
        const QString name = param.left(eq).trimmed();
        const QStringList values = ParseListText(param.mid(eq + 1));
        // Must come before SetSetting; its result is not used, so it can refuse a setting only by
        // throwing.
        TConfig::ValidateSetting(name, values);
        config.SetSetting(name, values);
        changed << QStringLiteral("%1 = %2").arg(name, ListText(values));
    }
    ctx.Folder.SaveConfig(config);
    for (const QString& line : changed)
        ctx.Out.Line(line);
    return 0;
}

} // namespace QrxSim::Settings
