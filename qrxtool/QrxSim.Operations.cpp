/*
 * Carries out install, build and uninstall on the products recorded for a working folder. Each
 * command checks its arguments, locks the folder, loads the state, and refuses what cannot be done
 * before changing it. It then turns the work into a TPlan, whose steps RunPlan() prints as
 * progress, and afterwards saves the new state and prints a result. No compiling or downloading
 * takes place: the steps are text, and the outcome is flags and small JSON manifests. Saving after
 * RunPlan() is what leaves the state untouched when a run stops half-way.
 */
#include "QrxSim.Operations.h"

#include "QrxSim.Catalog.h"
#include "QrxSim.Errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <deque>
#include <functional>

using QrxSim::Catalog::TCatalogProduct;
using QrxSim::Errors::ESimError;
using QrxSim::Errors::EUsageError;
using QrxSim::Store::TInstalledProduct;

namespace QrxSim::Operations {

namespace {

struct TStep {
    QString Message;
    QString ProductId;
    int ProductPercent = 0;
};

// Builds the steps of one product, then numbers its per-product percentages.
class TPlan {
public:
    // Steps of one product must be added between Begin() and End(), as they take the id and start
    // position kept here. A product that gets no steps can skip End(), since the next Begin()
    // starts from the same position.
    void Begin(const QString& productId) {
        FCurrent = productId;
        FFirst = FSteps.size();
    }
    void Add(const QString& message) { FSteps.push_back({message, FCurrent, 0}); }
    void End() {
        const auto count = FSteps.size() - FFirst;
        // Counts within this product only, so its last step is at 100: three steps get 33, 66 and
        // 100. With no steps the loop body never runs, so there is no division by zero.
        for (size_t i = FFirst; i < FSteps.size(); ++i)
            FSteps[i].ProductPercent = static_cast<int>((i - FFirst + 1) * 100 / count);
    }
    const std::vector<TStep>& Steps() const { return FSteps; }

private:
    std::vector<TStep> FSteps;
    QString FCurrent;
    size_t FFirst = 0;
};

bool ProductProgressWanted(const TContext& ctx) {
    if (!ctx.Args.Has(QStringLiteral("display-options")))
        return false;
    const QStringList values = ctx.Args.Value(QStringLiteral("display-options")).split(u',');
    // product-progress wins over none in either order. An empty item counts as unknown, so
    // "product-progress," is refused.
    bool product = false;
    for (const QString& v : values) {
        if (v == u"product-progress")
            product = true;
        else if (v != u"none")
            throw EUsageError(
                QStringLiteral("unknown display option \"%1\" (known: product-progress, none)").arg(v));
    }
    return product;
}

// Prints the plan as progress lines: "[ 40%] message [id:  50%]". With the lines=N
// fault the plan is stretched or squeezed to exactly N lines.
void RunPlan(TContext& ctx, const std::vector<TStep>& steps, bool productProgress, const QString& command) {
    qsizetype count = static_cast<qsizetype>(steps.size());
    // The knob parser keeps lines at 1 or more, so count is 0 here just when the plan has no
    // steps, and such a plan ignores the fault.
    if (const auto lines = ctx.Knobs.FaultFor(command, QStringLiteral("lines")); lines && !steps.empty())
        count = lines->Value;
    const int delay = ctx.Knobs.StepMs();
    for (qsizetype i = 0; i < count; ++i) {
        // Reached once, before the middle line: for five lines at i = 2, for one line at i = 0.
        if (i == count / 2)
            ctx.Out.HalfWay();
        // Spreads the steps evenly over the lines. Three steps stretched to five lines print steps
        // 0, 0, 1, 1, 2; ten squeezed to four print 0, 2, 5, 7, so a squeezed plan can leave out
        // its last step.
        const TStep& step = steps[static_cast<size_t>(i * static_cast<qsizetype>(steps.size()) / count)];
        const int percent = static_cast<int>((i + 1) * 100 / count);
        QString line = QStringLiteral("[%1%] ").arg(percent, 3) + step.Message;
        if (productProgress && !step.ProductId.isEmpty())
            line += QStringLiteral(" [%1: %2%]").arg(step.ProductId).arg(step.ProductPercent, 3);
        ctx.Out.Line(line);
        if (delay > 0)
            ctx.Out.Step(delay);
    }
    // An empty plan has no middle line, so the half-way point is reported here and faults tied to
    // it can still act.
    if (count == 0) {
        ctx.Out.HalfWay();
        ctx.Out.Line(QStringLiteral("[100%] Nothing to build: every target is up to date"));
    }
}

QString Seconds(const QElapsedTimer& t) {
    return QString::number(static_cast<double>(t.elapsed()) / 1000.0, 'f', 1);
}

// Lists just the platforms flagged as built, and drops an IDE that has none, for example "lazarus
// (linux64, win64intel), delphi12 (win64intel)".
QString TargetsText(const TInstalledProduct& p) {
    QStringList parts;
    for (const Store::TIDEFlags& ide : p.IDEs) {
        QStringList platforms;
        for (const Store::TPlatformFlags& f : ide.Platforms) {
            if (f.Built)
                platforms << f.Platform;
        }
        if (!platforms.isEmpty())
            parts << QStringLiteral("%1 (%2)").arg(ide.IDE, platforms.join(QStringLiteral(", ")));
    }
    return parts.isEmpty() ? QStringLiteral("no detected IDE supports it") : parts.join(QStringLiteral(", "));
}

void PrintSummaryHeader(TContext& ctx) {
    ctx.Out.Line(QStringLiteral("[summary] === Build Summary ==="));
}

// Callers run this before they look the ids up, so such an id gets this message rather than one
// saying it is unknown or not installed. One match refuses the whole command.
void RefuseSynthetic(const TContext& ctx, const QStringList& ids) {
    for (const QString& id : ids) {
        if (IsSyntheticInstalled(ctx.Knobs, id))
            throw ESimError(
                QStringLiteral(
                    "\"%1\" is a simulated read-only entry (QRX_SIM_INSTALLED) and cannot be changed")
                    .arg(id));
    }
}

// Keeps the first of each repeated id, so "a b a" becomes a, b and a product is not planned or
// counted twice.
QStringList UniqueIds(const QStringList& ids) {
    QStringList out = ids;
    out.removeDuplicates();
    return out;
}

// Install() writes and Uninstall() deletes through this one name, so both must pass the same
// repository, id and version. For qrx.corekit at 1.2.3 the file is qrx.corekit-1.2.3.json.
QString ManifestPath(const QString& repository, const QString& id, const QString& version) {
    return QDir(repository).filePath(QStringLiteral("%1-%2.json").arg(id, version));
}

} // namespace

bool CredentialsAccepted(const QString& email, const QString& code) {
    static const QRegularExpression emailRe(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s.]+$"));
    static const QRegularExpression codeRe(QStringLiteral("^[A-Za-z0-9]{4}(-[A-Za-z0-9]{4}){3}$"));
    return emailRe.match(email).hasMatch() && codeRe.match(code).hasMatch();
}

void RejectCredentials() {
    throw ESimError(
        QStringLiteral("OAuth2: invalid_grant: the e-mail address or the code was not accepted by "
                       "the server \"qrx\""));
}

// A relative -repo is taken from the working folder, and the folder it names must already exist.
// The default repository is returned unchecked; Install() creates it when needed.
QString RepositoryFolder(const TContext& ctx) {
    if (!ctx.Args.Has(QStringLiteral("repo")))
        return ctx.Folder.DefaultRepository();
    const QString repo = QDir(ctx.Folder.Dir()).absoluteFilePath(ctx.Args.Value(QStringLiteral("repo")));
    if (!QFileInfo(repo).isDir())
        throw ESimError(QStringLiteral("the repository folder \"%1\" does not exist").arg(repo));
    return QDir::cleanPath(repo);
}

QString SyntheticInstalledServer() {
    return QStringLiteral("community");
}

bool IsSyntheticInstalled(const Knobs::TKnobs& knobs, const QString& id) {
    return Catalog::SyntheticIndex(SyntheticInstalledServer(), knobs.SyntheticInstalled(), id) >= 0;
}

// -------------------------------------------------------------------------------------------------

int Install(TContext& ctx) {
    // Option and argument mistakes are found before the lock is taken, so a wrong command line
    // fails without waiting for another process.
    const bool productProgress = ProductProgressWanted(ctx);
    const QStringList ids = UniqueIds(ctx.Args.Positional);
    if (ids.isEmpty())
        throw EUsageError(QStringLiteral("install: no product given; usage: qrx install ID [ID...]"));
    ctx.Folder.RequireInitialized();
    // The lock comes before both loads because this is a read, change and save cycle; loading
    // first could overwrite what another process saved in between.
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    const QString repository = RepositoryFolder(ctx);
    Store::TConfig config = ctx.Folder.LoadConfig();
    Store::TState state = ctx.Folder.LoadState();
    RefuseSynthetic(ctx, ids);

    // Every enabled server's products; the highest version wins, then the earlier server.
    // Synthetic products are made only when an id asks for one.
    std::vector<TCatalogProduct> all;
    std::vector<std::pair<QString, int>> syntheticServers;
    for (const Store::TServer& server : config.Servers) {
        if (!server.Enabled)
            continue;
        auto products = Catalog::LoadServer(server, ctx.Knobs, ctx.Folder.Dir());
        all.insert(all.end(), std::make_move_iterator(products.begin()),
                   std::make_move_iterator(products.end()));
        if (const int n = Catalog::SyntheticCount(server, ctx.Knobs); n > 0)
            syntheticServers.emplace_back(server.Name, n);
    }
    // The map points into all, so all must not grow or be reallocated from here on.
    QHash<QString, const TCatalogProduct*> best;
    best.reserve(static_cast<qsizetype>(all.size()));
    for (const TCatalogProduct& p : all) {
        auto it = best.find(p.Id);
        if (it == best.end())
            best.insert(p.Id, &p);
        else if (Catalog::CompareVersions(p.Version, it.value()->Version) > 0)
            it.value() = &p;
    }
    // A deque keeps its elements in place when one is added at the end, so pointers handed out
    // earlier stay valid; a vector could move them.
    std::deque<TCatalogProduct> synthetic;
    // Looks among the catalog products first, then asks each synthetic server in configuration
    // order. A product made here is stored in best, so asking again returns the same object.
    auto lookup = [&](const QString& id) -> const TCatalogProduct* {
        if (const TCatalogProduct* p = best.value(id))
            return p;
        for (const auto& [server, count] : syntheticServers) {
            const int index = Catalog::SyntheticIndex(server, count, id);
            if (index >= 0) {
                synthetic.push_back(Catalog::SyntheticProduct(server, index));
                best.insert(id, &synthetic.back());
                return &synthetic.back();
            }
        }
        return nullptr;
    };

    // Dependencies first, each product once.
    struct TPick {
        const TCatalogProduct* Product;
        bool Explicit;
    };
    std::vector<TPick> order;
    QSet<QString> done;
    QSet<QString> visiting;
    QStringList missing;
    std::function<void(const QString&, const QString&)> visit = [&](const QString& id,
                                                                    const QString& neededBy) {
        // An id still in visiting is being handled further up the call chain, so a cycle ends
        // here: if a needs b and b needs a, asking for a gives the order b, a.
        if (done.contains(id) || visiting.contains(id))
            return;
        const TCatalogProduct* p = lookup(id);
        if (!p) {
            missing << (neededBy.isEmpty()
                            ? QStringLiteral("unknown product \"%1\": no enabled server offers it").arg(id)
                            : QStringLiteral(
                                  "product \"%1\", needed by %2, is not offered by any enabled server")
                                  .arg(id, neededBy));
            return;
        }
        visiting.insert(id);
        for (const QString& dep : p->Dependencies)
            visit(dep, id);
        visiting.remove(id);
        done.insert(id);
        // Added after its dependencies, which puts them earlier in order. Explicit depends on the
        // ids asked for, even when the product was reached as a dependency first.
        order.push_back({p, ids.contains(id)});
    };
    for (const QString& id : ids)
        visit(id, QString());
    if (!missing.isEmpty())
        throw ESimError(missing.join(QStringLiteral("\nerror: ")) +
                        QStringLiteral("\nNothing was installed."));

    std::vector<const TCatalogProduct*> toInstall;
    QStringList upToDate;
    for (const TPick& pick : order) {
        // A product not yet installed is taken in any case. An installed one is replaced only when
        // it was asked for by name, is not Local and is older than the offer: 1.2.0 gives way to
        // 1.3.0. An installed dependency is left as it is, with no note.
        const TInstalledProduct* installed = state.Find(pick.Product->Id);
        if (!installed) {
            toInstall.push_back(pick.Product);
        } else if (pick.Explicit) {
            if (!installed->Local && Catalog::CompareVersions(installed->Version, pick.Product->Version) < 0)
                toInstall.push_back(pick.Product);
            else
                upToDate << QStringLiteral("%1 %2").arg(installed->Id, installed->Version);
        }
    }
    for (const QString& note : upToDate)
        ctx.Out.Line(QStringLiteral("%1 is already installed and up to date.").arg(note));
    if (toInstall.empty()) {
        ctx.Out.Line(QStringLiteral("Nothing to install."));
        return 0;
    }

    // The maker's server wants an account.
    const bool needsAccount = std::any_of(toInstall.begin(), toInstall.end(),
                                          [](const TCatalogProduct* p) { return p->Server == u"qrx"; });
    if (needsAccount) {
        const Store::TCredentials& cred = config.Credentials;
        if (!cred.IsStored())
            throw ESimError(QStringLiteral("not authorised to download from the server \"qrx\": no account "
                                           "credentials are stored; enter them with \"qrx credentials "
                                           "-email:ADDRESS -code:CODE -check\". Nothing was installed."));
        // The verified mark is saved right away, so the check is not repeated by later installs,
        // even if a later step of this one fails.
        if (!cred.Verified) {
            if (!CredentialsAccepted(cred.Email, cred.Code))
                RejectCredentials();
            config.Credentials.Verified = true;
            ctx.Folder.SaveConfig(config);
        }
    }

    QElapsedTimer timer;
    timer.start();
    const auto detected = config.DetectedIDEs();
    const QString channel = config.Setting(QStringLiteral("channel")).value(0, QStringLiteral("stable"));
    QStringList names;
    for (const TCatalogProduct* p : toInstall)
        names << p->Id;
    ctx.Out.Line(QStringLiteral("Installing %1 product(s) (%2)").arg(toInstall.size()).arg(names.join(u' ')));

    TPlan plan;
    std::vector<TInstalledProduct> results;
    // Each record is filled in together with its plan steps, so the printed lines match the saved
    // flags; state itself stays unchanged until RunPlan() returns.
    for (const TCatalogProduct* p : toInstall) {
        TInstalledProduct r;
        r.Id = p->Id;
        r.Name = p->Name;
        r.Version = p->Version;
        r.Channel = channel;
        r.Server = p->Server;
        r.Repository = repository;
        r.Dependencies = p->Dependencies;
        r.SupportedIDEs = p->IDEs;
        r.SupportedPlatforms = p->Platforms;
        plan.Begin(p->Id);
        plan.Add(QStringLiteral("Downloading %1 %2 from %3").arg(p->Id, p->Version, p->Server));
        for (const auto& [ide, platforms] : detected) {
            bool any = false;
            for (const QString& platform : platforms) {
                if (!r.Supports(ide, platform))
                    continue;
                plan.Add(QStringLiteral("Compiling %1 for %2 %3").arg(p->Id, ide, platform));
                r.Flags(ide, platform) = {platform, true, true};
                any = true;
            }
            if (any)
                plan.Add(QStringLiteral("Registering %1 in %2").arg(p->Id, ide));
        }
        if (r.IDEs.empty())
            plan.Add(
                QStringLiteral("Keeping %1 in the repository only (no detected IDE supports it)").arg(p->Id));
        plan.End();
        results.push_back(std::move(r));
    }
    RunPlan(ctx, plan.Steps(), productProgress, QStringLiteral("install"));

    // Everything went through: record it in one step.
    if (!QDir().mkpath(repository))
        throw ESimError(QStringLiteral("cannot create the repository folder \"%1\"").arg(repository));
    for (TInstalledProduct& r : results) {
        // Runs before the Put() calls, while state still holds the old version and repository
        // needed to find the old manifest.
        if (const TInstalledProduct* old = state.Find(r.Id); old && !old->Repository.isEmpty())
            QFile::remove(ManifestPath(old->Repository, old->Id, old->Version));
        Store::WriteFileAtomically(ManifestPath(repository, r.Id, r.Version),
                                   QJsonDocument(QJsonObject{{QStringLiteral("id"), r.Id},
                                                             {QStringLiteral("version"), r.Version},
                                                             {QStringLiteral("server"), r.Server}})
                                       .toJson());
    }
    for (const TInstalledProduct& r : results)
        state.Put(r);
    ctx.Folder.SaveState(state);

    PrintSummaryHeader(ctx);
    for (const TInstalledProduct& r : results)
        ctx.Out.Line(QStringLiteral("[summary] %1 %2 installed for %3").arg(r.Id, r.Version, TargetsText(r)));
    ctx.Out.Line();
    ctx.Out.Line(QStringLiteral("Installed %1 product(s) in %2 s.").arg(results.size()).arg(Seconds(timer)));
    return 0;
}

// -------------------------------------------------------------------------------------------------

int Build(TContext& ctx) {
    const bool productProgress = ProductProgressWanted(ctx);
    const bool full = ctx.Args.Has(QStringLiteral("full"));
    const QStringList ids = UniqueIds(ctx.Args.Positional);
    ctx.Folder.RequireInitialized();
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    // Called for its check alone: a -repo that does not exist stops the build, and the returned
    // path is not used.
    RepositoryFolder(ctx);
    const Store::TConfig config = ctx.Folder.LoadConfig();
    Store::TState state = ctx.Folder.LoadState();
    RefuseSynthetic(ctx, ids);

    QStringList scope;
    // Without ids the whole installed set is built; with ids, one unknown id stops the command
    // before any work, and all unknown ones are named.
    if (ids.isEmpty()) {
        for (const TInstalledProduct& p : state.Products())
            scope << p.Id;
    } else {
        QStringList unknown;
        for (const QString& id : ids) {
            if (!state.Find(id))
                unknown << id;
        }
        if (!unknown.isEmpty())
            throw ESimError(
                QStringLiteral("cannot build %1: not installed").arg(unknown.join(QStringLiteral(", "))));
        scope = ids;
    }
    if (scope.isEmpty()) {
        ctx.Out.Line(QStringLiteral("Nothing to build: no products are installed."));
        return 0;
    }

    QElapsedTimer timer;
    timer.start();
    const auto detected = config.DetectedIDEs();
    ctx.Out.Line(
        QStringLiteral("Building %1 product(s), %2 build").arg(scope.size()).arg(full ? "full" : "partial"));
    TPlan plan;
    std::vector<TInstalledProduct> results;
    QStringList upToDate;
    for (const QString& id : scope) {
        // Works on a copy, so the new flags reach state only through Put() after the plan has run.
        TInstalledProduct r = *state.Find(id);
        int targets = 0;
        plan.Begin(id);
        for (const auto& [ide, platforms] : detected) {
            bool any = false;
            for (const QString& platform : platforms) {
                if (!r.Supports(ide, platform))
                    continue;
                Store::TPlatformFlags& flags = r.Flags(ide, platform);
                // A partial build leaves out a target only when both flags are set; with one
                // missing it is compiled again. A full build leaves out no supported target.
                if (!full && flags.Built && flags.Registered)
                    continue;
                plan.Add(QStringLiteral("Compiling %1 for %2 %3").arg(id, ide, platform));
                flags.Built = true;
                flags.Registered = true;
                any = true;
                ++targets;
            }
            if (any)
                plan.Add(QStringLiteral("Registering %1 in %2").arg(id, ide));
        }
        // Having no targets also covers a product that no detected IDE supports; it is reported as
        // up to date and its copy is dropped.
        if (targets > 0) {
            plan.End();
            results.push_back(std::move(r));
        } else {
            upToDate << id;
        }
    }
    RunPlan(ctx, plan.Steps(), productProgress, QStringLiteral("build"));

    for (const TInstalledProduct& r : results)
        state.Put(r);
    if (!results.empty())
        ctx.Folder.SaveState(state);

    PrintSummaryHeader(ctx);
    for (const TInstalledProduct& r : results)
        ctx.Out.Line(QStringLiteral("[summary] %1 %2 built for %3").arg(r.Id, r.Version, TargetsText(r)));
    for (const QString& id : upToDate)
        ctx.Out.Line(QStringLiteral("[summary] %1 %2 is up to date").arg(id, state.Find(id)->Version));
    ctx.Out.Line();
    ctx.Out.Line(QStringLiteral("Built %1 product(s) in %2 s.").arg(results.size()).arg(Seconds(timer)));
    return 0;
}

// -------------------------------------------------------------------------------------------------

int Uninstall(TContext& ctx) {
    const QStringList ids = UniqueIds(ctx.Args.Positional);
    if (ids.isEmpty())
        throw EUsageError(QStringLiteral("uninstall: no product given; usage: qrx uninstall ID [ID...]"));
    ctx.Folder.RequireInitialized();
    ctx.Folder.Lock(ctx.Knobs.LockTimeoutMs());
    Store::TState state = ctx.Folder.LoadState();
    RefuseSynthetic(ctx, ids);

    QStringList problems;
    for (const QString& id : ids) {
        if (!state.Find(id))
            problems << QStringLiteral("cannot uninstall \"%1\": it is not installed").arg(id);
    }
    for (const TInstalledProduct& p : state.Products()) {
        // A product being removed by the same command does not block: if a needs b, removing b
        // alone is refused and removing both is allowed.
        if (ids.contains(p.Id))
            continue;
        for (const QString& dep : p.Dependencies) {
            if (ids.contains(dep))
                problems << QStringLiteral("cannot uninstall \"%1\": %2 depends on it").arg(dep, p.Id);
        }
    }
    if (!problems.isEmpty())
        throw ESimError(problems.join(QStringLiteral("\nerror: ")) +
                        QStringLiteral("\nNothing was uninstalled."));

    ctx.Out.Line(QStringLiteral("Uninstalling %1 product(s)").arg(ids.size()));
    TPlan plan;
    for (const QString& id : ids) {
        const TInstalledProduct* p = state.Find(id);
        plan.Begin(id);
        for (const Store::TIDEFlags& ide : p->IDEs)
            plan.Add(QStringLiteral("Unregistering %1 from %2").arg(id, ide.IDE));
        plan.Add(QStringLiteral("Removing the files of %1").arg(id));
        plan.End();
    }
    RunPlan(ctx, plan.Steps(), false, QStringLiteral("uninstall"));

    // Paths are worked out before Remove(), as p points at the state entry being removed.
    QStringList manifests;
    for (const QString& id : ids) {
        const TInstalledProduct* p = state.Find(id);
        if (!p->Repository.isEmpty())
            manifests << ManifestPath(p->Repository, p->Id, p->Version);
        state.Remove(id);
    }
    // Saved before the manifests are deleted: if saving throws, their files are still there for
    // the products that the saved state lists.
    ctx.Folder.SaveState(state);
    for (const QString& m : manifests)
        QFile::remove(m);
    ctx.Out.Line(
        QStringLiteral("Uninstalled %1 product(s): %2").arg(ids.size()).arg(ids.join(QStringLiteral(", "))));
    return 0;
}

} // namespace QrxSim::Operations
