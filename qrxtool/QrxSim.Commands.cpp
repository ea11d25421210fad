/*
 * Runs one invocation of the tool from arguments to exit code. Main reads the knobs, checks the
 * faults and parses the arguments, answers help at once, then builds the output and the work
 * folder and hands them in a TContext to Dispatch. Dispatch picks the command's function, which
 * writes through the shared output and either returns an exit code or throws ESimError, which Main
 * turns into an error line and a code. Around that call Main also writes the alerts and applies
 * the simulated faults. The listing and self-update commands are implemented here; the others are
 * forwarded to Settings and Operations.
 */
#include "QrxSim.Commands.h"

#include "QrxSim.Catalog.h"
#include "QrxSim.CommandLine.h"
#include "QrxSim.Errors.h"
#include "QrxSim.Help.h"
#include "QrxSim.Json.h"
#include "QrxSim.Knobs.h"
#include "QrxSim.Operations.h"
#include "QrxSim.Output.h"
#include "QrxSim.Settings.h"
#include "QrxSim.Store.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using QrxSim::Errors::ESimError;
using QrxSim::Errors::EUsageError;
using QrxSim::Json::TJsonWriter;
using QrxSim::Operations::TContext;
using QrxSim::Store::TConfig;
using QrxSim::Store::TInstalledProduct;
using QrxSim::Store::TServer;

namespace QrxSim::Commands {

// Must stay lower than NewerVersion: the new-version alert and self-update both act only while the
// current version compares below the newer one.
QString BaseVersion() {
    return QStringLiteral("3.4.1");
}

QString NewerVersion() {
    return QStringLiteral("3.5.0");
}

namespace {

// An empty recorded version means that no self-update has taken place, so the base version
// applies.
QString CurrentVersion(const Store::TWorkFolder& folder) {
    const QString updated = folder.UpdatedToolVersion();
    return updated.isEmpty() ? BaseVersion() : updated;
}

// ---------------------------------------------------------------------------------------------
// info

int Info(TContext& ctx) {
    Operations::RepositoryFolder(ctx);
    const bool initialized = ctx.Folder.IsInitialized();
    // The configuration is loaded only for an initialized folder. Unlike the listing commands,
    // info does not insist on initialization, because reporting that state is part of its answer.
    const bool credentials = initialized && ctx.Folder.LoadConfig().Credentials.IsStored();
    const QString version = CurrentVersion(ctx.Folder);
    const QString location = QCoreApplication::applicationFilePath();
    if (ctx.Args.Has(QStringLiteral("json"))) {
        TJsonWriter w(ctx.Out.Buffer());
        w.BeginObject();
        w.Member(u"qrx version", version);
        w.Member(u"qrx location", location);
        w.Member(u"working folder", ctx.Folder.Dir());
        w.Member(u"folder initialized", initialized);
        w.Member(u"has credentials", credentials);
        w.Member(u"config file", ctx.Folder.ConfigFile());
        // Says what it is, so a front end can tell the demo from the real tool.
        w.Member(u"simulated", true);
        w.EndObject();
        // The JSON writer fills the output's buffer directly; the empty Line then ends the
        // document with a line break.
        ctx.Out.Line();
    } else {
        ctx.Out.Line(QStringLiteral("QRX Pakmora %1 (simulated)").arg(version));
        ctx.Out.Line(QStringLiteral("Location:           %1").arg(location));
        ctx.Out.Line(QStringLiteral("Working folder:     %1").arg(ctx.Folder.Dir()));
        ctx.Out.Line(QStringLiteral("Folder initialized: %1").arg(initialized ? "yes" : "no"));
        ctx.Out.Line(QStringLiteral("Credentials:        %1").arg(credentials ? "stored" : "none"));
        ctx.Out.Line(QStringLiteral("Config file:        %1").arg(ctx.Folder.ConfigFile()));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// list

void WriteInstalled(TJsonWriter& w, const TInstalledProduct& p, bool detailed) {
    // Products are members of the surrounding object, keyed by id, so the caller must have opened
    // that object. Each nested level likewise needs its Key before its BeginObject, and its
    // EndObject in reverse order.
    w.Key(p.Id);
    w.BeginObject();
    w.Member(u"name", p.Name);
    w.Member(u"version", p.Version);
    w.Member(u"channel", p.Channel);
    w.Member(u"local", p.Local);
    if (detailed) {
        // The nesting is ides, IDE name, platforms, platform name, then the two flags. A product
        // without IDEs still gets an empty "ides" object, so readers of the detailed form can
        // count on the key.
        w.Key(u"ides");
        w.BeginObject();
        for (const Store::TIDEFlags& ide : p.IDEs) {
            w.Key(ide.IDE);
            w.BeginObject();
            w.Key(u"platforms");
            w.BeginObject();
            for (const Store::TPlatformFlags& f : ide.Platforms) {
                w.Key(f.Platform);
                w.BeginObject();
                w.Member(u"built", f.Built);
                w.Member(u"registered", f.Registered);
                w.EndObject();
            }
            w.EndObject();
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndObject();
}

// The read-only products of QRX_SIM_INSTALLED: the first N synthetic products of
// the community server, every seventh one a version behind. Written straight from
// plain text fields, since there may be 100000 of them.
void WriteSyntheticInstalled(TJsonWriter& w, int index, const QByteArray& server,
                             const std::vector<std::pair<QString, QStringList>>& detected, bool detailed) {
    // The fields live in this stack buffer, and the views passed to the writer point into it, so
    // no QString is made for the product's own texts.
    Catalog::TSyntheticText t;
    Catalog::SyntheticFields(server, index, t);
    // Replaces the generated version for indexes 3, 10, 17 and so on. Index 17 gets "1.7.0", since
    // 17 % 10 is 7. The size argument keeps the text within the fixed field.
    if (index % 7 == 3)
        std::snprintf(t.Version, sizeof t.Version, "1.%d.0", index % 10);
    w.Key(QLatin1StringView(t.Id));
    w.BeginObject();
    w.Member(u"name", QLatin1StringView(t.Name));
    w.Member(u"version", QLatin1StringView(t.Version));
    w.Member(u"channel", QLatin1StringView("stable"));
    w.Member(u"local", false);
    if (detailed) {
        w.Key(u"ides");
        w.BeginObject();
        for (const auto& [ide, platforms] : detected) {
            w.Key(ide);
            w.BeginObject();
            w.Key(u"platforms");
            w.BeginObject();
            for (const QString& platform : platforms) {
                w.Key(platform);
                w.BeginObject();
                w.Member(u"built", true);
                // Indexes 5, 16, 27 and so on are built but not registered, which gives a front
                // end some products in a mixed state to show.
                w.Member(u"registered", index % 11 != 5);
                w.EndObject();
            }
            w.EndObject();
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndObject();
}

// A negative width pads on the right: the id fills 28 columns and the version 10. Longer texts are
// not cut; they push the rest of the line along.
void PrintInstalledText(TContext& ctx, const TInstalledProduct& p, bool detailed) {
    ctx.Out.Line(QStringLiteral("%1 %2 %3%4")
                     .arg(p.Id, -28)
                     .arg(p.Version, -10)
                     .arg(p.Name)
                     .arg(p.Local ? QStringLiteral(" (local)") : QString()));
    if (!detailed)
        return;
    for (const Store::TIDEFlags& ide : p.IDEs) {
        QStringList parts;
        // Only missing states are spelled out, so a platform that is both built and registered
        // appears as its bare name.
        for (const Store::TPlatformFlags& f : ide.Platforms)
            parts << QStringLiteral("%1%2%3").arg(f.Platform, f.Built ? "" : " (not built)",
                                                  f.Registered ? "" : " (not registered)");
        ctx.Out.Line(QStringLiteral("    %1: %2").arg(ide.IDE, parts.join(QStringLiteral(", "))));
    }
}

int List(TContext& ctx) {
    ctx.Folder.RequireInitialized();
    const TConfig config = ctx.Folder.LoadConfig();
    const Store::TState state = ctx.Folder.LoadState();
    const bool detailed = ctx.Args.Has(QStringLiteral("detailed"));
    const auto detected = config.DetectedIDEs();
    const int synthetic = ctx.Knobs.SyntheticInstalled();
    const QString syntheticServer = Operations::SyntheticInstalledServer();
    // A synthetic id that was really installed is listed once, from the state.
    auto shadowed = [&](int index) {
        // The test for an empty state comes first because it spares building an id text and
        // searching for it for each synthetic index.
        return !state.Products().empty() && state.Find(Catalog::SyntheticId(syntheticServer, index));
    };

    if (ctx.Args.Has(QStringLiteral("json"))) {
        QByteArray& buf = ctx.Out.Buffer();
        // Room for a rough size per product, 800 bytes detailed or 140 plain, so that a long list
        // does not make the buffer grow again and again. With 1000 synthetic products and none
        // installed, the plain form reserves 140000 bytes. The figures are no limit; a longer text
        // still fits by growing.
        buf.reserve(buf.size() +
                    (static_cast<qsizetype>(state.Products().size()) + synthetic) * (detailed ? 800 : 140));
        TJsonWriter w(buf);
        w.BeginObject();
        for (const TInstalledProduct& p : state.Products())
            WriteInstalled(w, p, detailed);
        const QByteArray server = syntheticServer.toLatin1();
        for (int i = 0; i < synthetic; ++i) {
            if (!shadowed(i))
                WriteSyntheticInstalled(w, i, server, detected, detailed);
        }
        w.EndObject();
        ctx.Out.Line();
        return 0;
    }
    for (const TInstalledProduct& p : state.Products())
        PrintInstalledText(ctx, p, detailed);
    for (int i = 0; i < synthetic; ++i) {
        if (shadowed(i))
            continue;
        const Catalog::TCatalogProduct c = Catalog::SyntheticProduct(syntheticServer, i);
        ctx.Out.Line(QStringLiteral("%1 %2 %3").arg(c.Id, -28).arg(c.Version, -10).arg(c.Name));
    }
    // Reached in text form only. The JSON form returned above and shows an empty object instead,
    // which keeps its output parseable.
    if (state.Products().empty() && synthetic == 0)
        ctx.Out.Line(QStringLiteral("No products are installed."));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// list-remote

int ListRemote(TContext& ctx) {
    Operations::RepositoryFolder(ctx);
    ctx.Folder.RequireInitialized();
    const TConfig config = ctx.Folder.LoadConfig();
    // These pointers lead into config.Servers, so config has to outlive them and its server list
    // must not change while they are in use.
    std::vector<const TServer*> servers;
    if (ctx.Args.Has(QStringLiteral("server"))) {
        const QString name = ctx.Args.Value(QStringLiteral("server"));
        // A server asked for by name has to exist and be enabled, and its type is not looked at.
        // Without a name, disabled servers and those of type "local" are passed over silently.
        const TServer* s = config.FindServer(name);
        if (!s)
            throw ESimError(
                QStringLiteral("unknown server \"%1\"; \"qrx server-list\" shows the servers").arg(name));
        if (!s->Enabled)
            throw ESimError(
                QStringLiteral("the server \"%1\" is disabled; enable it with \"qrx server-enable %1 True\"")
                    .arg(s->Name));
        servers.push_back(s);
    } else {
        for (const TServer& s : config.Servers) {
            if (s.Enabled && s.Type != u"local")
                servers.push_back(&s);
        }
    }
    // Read every server before printing anything: a failing server fails the command.
    std::vector<std::vector<Catalog::TCatalogProduct>> lists;
    // Counts catalog and synthetic products together. It serves the size estimate below and tells
    // at the end whether anything was offered.
    size_t total = 0;
    for (const TServer* s : servers) {
        // One list is added per server, in the same order, so lists[i] belongs to servers[i] in
        // the printing loop.
        lists.push_back(Catalog::LoadServer(*s, ctx.Knobs, ctx.Folder.Dir()));
        total += lists.back().size() + static_cast<size_t>(Catalog::SyntheticCount(*s, ctx.Knobs));
    }
    const bool json = ctx.Args.Has(QStringLiteral("json"));
    QByteArray& buf = ctx.Out.Buffer();
    // About 130 bytes per product: a total of 5000 reserves 650000 bytes up front.
    if (json)
        buf.reserve(buf.size() + static_cast<qsizetype>(total) * 130);
    TJsonWriter w(buf);
    if (json)
        w.BeginObject();
    for (size_t i = 0; i < servers.size(); ++i) {
        for (const Catalog::TCatalogProduct& p : lists[i]) {
            if (!json) {
                ctx.Out.Line(
                    QStringLiteral("%1 %2 %3 (%4)").arg(p.Id, -28).arg(p.Version, -10).arg(p.Name, p.Server));
                continue;
            }
            w.Key(p.Id);
            w.BeginObject();
            w.Member(u"name", p.Name);
            w.Member(u"version", p.Version);
            w.Member(u"vendor_id", p.VendorId);
            w.Member(u"server", p.Server);
            w.EndObject();
        }
        // Synthetic products are generated one at a time while printing rather than stored in the
        // lists, so memory holds a single TSyntheticText however many there are.
        const int count = Catalog::SyntheticCount(*servers[i], ctx.Knobs);
        const QByteArray server = servers[i]->Name.toUtf8();
        Catalog::TSyntheticText t;
        for (int n = 0; n < count; ++n) {
            // Refills the same buffer for each index. The views made from it below are valid only
            // until the next turn, so they must be used up within this one.
            Catalog::SyntheticFields(server, n, t);
            if (!json) {
                ctx.Out.Line(QStringLiteral("%1 %2 %3 (%4)")
                                 .arg(QLatin1StringView(t.Id), -28)
                                 .arg(QLatin1StringView(t.Version), -10)
                                 .arg(QLatin1StringView(t.Name), servers[i]->Name));
                continue;
            }
            w.Key(QLatin1StringView(t.Id));
            w.BeginObject();
            w.Member(u"name", QLatin1StringView(t.Name));
            w.Member(u"version", QLatin1StringView(t.Version));
            w.Member(u"vendor_id", QLatin1StringView(t.VendorId));
            w.Member(u"server", servers[i]->Name);
            w.EndObject();
        }
    }
    if (json) {
        w.EndObject();
        ctx.Out.Line();
    } else if (total == 0) {
        ctx.Out.Line(QStringLiteral("No products offered."));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// self-update

int SelfUpdate(TContext& ctx) {
    Operations::RepositoryFolder(ctx);
    // The lock comes before the version is read, so that the comparison and the later recording
    // form one step towards other runs that take the same lock. The version Main read earlier for
    // its alert is not reused for this reason.
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    const QString current = CurrentVersion(ctx.Folder);
    // Equal versions count as up to date: after an update to 3.5.0 the comparison gives 0 and a
    // second run changes nothing.
    if (!ctx.Knobs.NewVersion() || Catalog::CompareVersions(current, NewerVersion()) >= 0) {
        ctx.Out.Line(QStringLiteral("QRX Pakmora is up to date (version %1).").arg(current));
        return 0;
    }
    ctx.Out.Line(QStringLiteral("Downloading QRX Pakmora %1...").arg(NewerVersion()));
    ctx.Out.Step(ctx.Knobs.StepMs());
    ctx.Out.Line(QStringLiteral("Replacing the executable..."));
    ctx.Out.Step(ctx.Knobs.StepMs());
    // Nothing is downloaded or replaced. The update consists of this recorded version, which
    // CurrentVersion then reports. It is written after both steps, so a run stopped during them
    // leaves the old version in force.
    ctx.Folder.SetUpdatedToolVersion(NewerVersion());
    ctx.Out.Line(QStringLiteral("QRX Pakmora has been updated from version %1 to version %2")
                     .arg(current, NewerVersion()));
    return 0;
}

// ---------------------------------------------------------------------------------------------

int Dispatch(TContext& ctx) {
    // "help" and "version" have no branch because Main answers them before it gets here.
    const QString& c = ctx.Args.Command;
    if (c == u"info")
        return Info(ctx);
    if (c == u"list")
        return List(ctx);
    if (c == u"list-remote")
        return ListRemote(ctx);
    if (c == u"server-list")
        return Settings::ServerList(ctx);
    if (c == u"server-add")
        return Settings::ServerAdd(ctx);
    if (c == u"server-enable")
        return Settings::ServerEnable(ctx);
    if (c == u"server-remove")
        return Settings::ServerRemove(ctx);
    if (c == u"credentials")
        return Settings::Credentials(ctx);
    if (c == u"install")
        return Operations::Install(ctx);
    if (c == u"build")
        return Operations::Build(ctx);
    if (c == u"uninstall")
        return Operations::Uninstall(ctx);
    if (c == u"config")
        return Settings::Config(ctx);
    if (c == u"config-read")
        return Settings::ConfigRead(ctx);
    if (c == u"config-write")
        return Settings::ConfigWrite(ctx);
    if (c == u"self-update")
        return SelfUpdate(ctx);
    // Parse has already refused names outside the command table, so this is reached only when a
    // command is in the table but has no branch above.
    throw EUsageError(QStringLiteral("unknown command \"%1\"").arg(c));
}

// A mistyped command in a fault would otherwise never match and go unnoticed. "*" stands for every
// command and is accepted with "lines" too, although that kind applies to three commands only.
void CheckFaultCommands(const Knobs::TKnobs& knobs) {
    for (const Knobs::TFault& f : knobs.Faults()) {
        if (f.Command != u"*" && !CommandLine::FindCommand(f.Command))
            throw EUsageError(QStringLiteral("QRX_SIM_FAULT: unknown command \"%1\"").arg(f.Command));
        if (f.Kind == u"lines" && f.Command != u"*" && f.Command != u"install" && f.Command != u"build" &&
            f.Command != u"uninstall")
            throw EUsageError(
                QStringLiteral("QRX_SIM_FAULT: lines= applies to install, build and uninstall only"));
    }
}

} // namespace

int Main(const QStringList& arguments) {
    Knobs::TKnobs knobs;
    CommandLine::TArgs args;
    // No output object exists yet, so errors go through the static Error. The faults are checked
    // ahead of the arguments, which means a bad fault setting stops even a help request.
    try {
        knobs = Knobs::TKnobs::FromEnvironment();
        CheckFaultCommands(knobs);
        args = CommandLine::Parse(arguments);
    } catch (const ESimError& e) {
        Output::TOutput::Error(QStringLiteral("error: ") + e.Message());
        return e.ExitCode();
    }

    if (args.Command == u"help" || args.WantsHelp) {
        // "install --help" takes the command as its topic, "help install" the first plain
        // argument. Plain "help" has none, and value(0) then gives an empty text, which selects
        // the full help.
        const QString topic = args.Command == u"help" ? args.Positional.value(0) : args.Command;
        // Parse checks the command but not the argument of "help", so an unknown topic has to be
        // caught here.
        if (!topic.isEmpty() && !CommandLine::FindCommand(topic)) {
            Output::TOutput::Error(QStringLiteral("error: unknown command \"%1\"").arg(topic));
            return Errors::ExitUsage;
        }
        const QByteArray text = (topic.isEmpty() ? Help::FullText() : Help::CommandText(topic)).toUtf8();
        // Help is written straight to stdout, so output faults, alerts and the work folder play no
        // part in it.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return 0;
    }

    const QString& command = args.Command;
    // The output takes its faults when it is constructed, so all of them are collected first.
    Output::TOutputFaults faults;
    faults.Garbage = knobs.HasFault(command, QStringLiteral("garbage"));
    faults.Empty = knobs.HasFault(command, QStringLiteral("empty"));
    faults.InvalidUtf8 = knobs.HasFault(command, QStringLiteral("invalid-utf8"));
    faults.CrashHalf = knobs.HasFault(command, QStringLiteral("crash-half"));
    faults.Hang = knobs.HasFault(command, QStringLiteral("hang"));
    if (const auto slow = knobs.FaultFor(command, QStringLiteral("slow")))
        faults.SlowMs = slow->Value;
    Output::TOutput out(faults);
    Store::TWorkFolder folder(QDir::currentPath());
    TContext ctx{args, knobs, out, folder};

    try {
        const QString current = CurrentVersion(folder);
        // Answered before the alerts and the faults handled below, so "version" prints its line
        // without them. The faults given to the output object still apply.
        if (command == u"version") {
            out.Line(QStringLiteral("QRX Pakmora %1").arg(current));
            out.Finish();
            return 0;
        }
        // With the base version 3.4.1 against 3.5.0, the second part decides (4 is less than 5)
        // and the alert appears. It stops once the newer version is recorded, and self-update
        // skips it because it reports on versions itself.
        if (knobs.NewVersion() && command != u"self-update" &&
            Catalog::CompareVersions(current, NewerVersion()) < 0) {
            out.Alert(QStringLiteral("There is a new version of QRX Pakmora available: %1 (you have %2).\n"
                                     "Run \"qrx self-update\" to update.\n"
                                     "What is new: https://www.qrxsoftware.example/pakmora/whatsnew")
                          .arg(NewerVersion(), current));
        }
        if (knobs.DiskAlertMb() > 0) {
            out.Alert(QStringLiteral(
                          "WARNING: You only have %1 MB left in disk. QRX Pakmora might not work properly.\n"
                          "Free some space on the drive that holds \"%2\".")
                          .arg(knobs.DiskAlertMb())
                          .arg(folder.Dir()));
        }
        // Ends the run before the command is dispatched, so nothing is changed by it. The flush
        // puts the alerts out ahead of the error line, and the fault's own value becomes the exit
        // code.
        if (const auto exit = knobs.FaultFor(command, QStringLiteral("exit"))) {
            out.Flush();
            Output::TOutput::Error(
                QStringLiteral("error: simulated failure of \"%1\" (QRX_SIM_FAULT)").arg(command));
            return exit->Value;
        }
        if (knobs.HasFault(command, QStringLiteral("line-before-json")))
            out.Line(QStringLiteral("Checking the package index... done."));
        const int rc = Dispatch(ctx);
        // The extra line follows successful commands only; a failing one keeps its output as it
        // is.
        if (rc == 0 && knobs.HasFault(command, QStringLiteral("line-after-json")))
            out.Line(QStringLiteral("Done."));
        out.Finish();
        return rc;
    } catch (const ESimError& e) {
        // What the command had written before it failed is sent out first, so the error message
        // comes after it.
        out.Flush();
        Output::TOutput::Error(QStringLiteral("error: ") + e.Message());
        return e.ExitCode();
    }
}

} // namespace QrxSim::Commands
