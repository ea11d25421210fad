/*
 * Supplies the products a server offers, read from JSON catalogs or generated from a server name
 * and an index. LoadServer picks the catalog file for a server and LoadCatalogFile checks it
 * strictly, raising ESimError at the first bad entry. Generated products are kept apart from that
 * path: SyntheticCount tells how many a server has, SyntheticFields derives their text, and
 * SyntheticIndex leads from an id back to its index. Nothing is cached, so each load reads its
 * file again.
 */
#include "QrxSim.Catalog.h"

#include "QrxSim.Errors.h"
#include "QrxSim.Names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cstdio>

using QrxSim::Errors::ESimError;

namespace QrxSim::Catalog {

// Compares part by part as numbers, so 1.10 is newer than 1.9. Missing parts count as 0, which
// makes 1.2 and 1.2.0 equal; a part that is not a number also counts as 0, so check the text with
// IsVersionText first.
int CompareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa[i].toLongLong() : 0;
        const qint64 y = i < pb.size() ? pb[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool IsVersionText(const QString& text) {
    // One to four parts of at most nine digits each, which keeps every part well inside the qint64
    // that CompareVersions parses into.
    static const QRegularExpression re(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    return re.match(text).hasMatch();
}

bool IsProductId(const QString& text) {
    // Lower case with at least one dot: acme.widget passes, acme and Acme.widget do not. Each part
    // starts with a letter or digit.
    static const QRegularExpression re(QStringLiteral("^[a-z0-9][a-z0-9_-]*(\\.[a-z0-9][a-z0-9_-]*)+$"));
    return text.size() <= 128 && re.match(text).hasMatch();
}

// The configured folder wins, then a catalogs folder beside the executable. The last choice is
// returned without a check that it exists.
QString CatalogDir(const Knobs::TKnobs& knobs) {
    if (!knobs.CatalogDir().isEmpty())
        return knobs.CatalogDir();
    const QDir exeDir(QCoreApplication::applicationDirPath());
    const QString beside = exeDir.filePath(QStringLiteral("catalogs"));
    if (QFileInfo(beside).isDir())
        return beside;
    return exeDir.filePath(QStringLiteral("../share/qrx/catalogs"));
}

namespace {

QStringList NameList(const QJsonValue& v, const QString& fileName, const QString& where,
                     bool (*valid)(const QString&)) {
    // An absent key means an empty list, but an explicit null is not undefined and is refused
    // below as not a list.
    if (v.isUndefined())
        return {};
    if (!v.isArray())
        throw ESimError(QStringLiteral("catalog \"%1\": %2 is not a list").arg(fileName, where));
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString() || !valid(item.toString()))
            throw ESimError(QStringLiteral("catalog \"%1\": %2 holds an invalid entry").arg(fileName, where));
        out << item.toString();
    }
    return out;
}

// A file:// address, a plain path (relative paths start at the working folder), or a
// web address, which cannot be reached.
QString LocalPathOf(const Store::TServer& server, const QString& workFolder) {
    const QString& url = server.Url;
    // The order of the checks matters: file addresses return before the api test, so an api server
    // may use them while a plain path is refused for it.
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        throw ESimError(QStringLiteral("server \"%1\": cannot reach %2: no network connection is available")
                            .arg(server.Name, url));
    if (scheme == u"file")
        return parsed.toLocalFile();
    if (server.Type == u"api")
        throw ESimError(QStringLiteral("server \"%1\": \"%2\" is not an address an api server can use "
                                       "(expected http://, https:// or file://)")
                            .arg(server.Name, url));
    // A one-letter scheme is let through because a Windows path such as C:/catalogs parses with
    // the drive letter as its scheme.
    if (scheme.size() > 1)
        throw ESimError(
            QStringLiteral("server \"%1\": unsupported address scheme in \"%2\"").arg(server.Name, url));
    return QDir(workFolder).absoluteFilePath(url);
}

} // namespace

// All or nothing: one invalid product raises and no part of the list is returned. Products keep
// the order of the file.
std::vector<TCatalogProduct> LoadCatalogFile(const QString& fileName, const QString& serverName) {
    const QJsonObject root = Store::ReadJsonObject(fileName, QStringLiteral("catalog"));
    const QJsonValue products = root.value(QStringLiteral("products"));
    if (!products.isArray())
        throw ESimError(QStringLiteral("catalog \"%1\" has no \"products\" list").arg(fileName));
    std::vector<TCatalogProduct> out;
    QSet<QString> seen;
    int index = 0;
    for (const QJsonValue& pv : products.toArray()) {
        // Counted from 1 for messages, which name a product by position until its id has been
        // checked.
        ++index;
        const QString where = QStringLiteral("product %1").arg(index);
        if (!pv.isObject())
            throw ESimError(QStringLiteral("catalog \"%1\": %2 is not an object").arg(fileName, where));
        const QJsonObject po = pv.toObject();
        TCatalogProduct p;
        // A missing id or one that is not text becomes an empty string, which IsProductId then
        // refuses; name and version rely on the same conversion.
        p.Id = po.value(QStringLiteral("id")).toString();
        if (!IsProductId(p.Id))
            throw ESimError(QStringLiteral("catalog \"%1\": %2 has no valid \"id\" (vendor.product)")
                                .arg(fileName, where));
        // Uniqueness is checked within this one file; the same id may still come from another
        // server.
        if (seen.contains(p.Id))
            throw ESimError(
                QStringLiteral("catalog \"%1\": product \"%2\" is listed twice").arg(fileName, p.Id));
        seen.insert(p.Id);
        p.Name = po.value(QStringLiteral("name")).toString();
        if (p.Name.trimmed().isEmpty())
            throw ESimError(
                QStringLiteral("catalog \"%1\": product \"%2\" has no \"name\"").arg(fileName, p.Id));
        p.Version = po.value(QStringLiteral("version")).toString();
        if (!IsVersionText(p.Version))
            throw ESimError(QStringLiteral("catalog \"%1\": product \"%2\" has no valid \"version\"")
                                .arg(fileName, p.Id));
        const QJsonValue vendor = po.value(QStringLiteral("vendor_id"));
        if (!vendor.isUndefined() && !vendor.isString())
            throw ESimError(QStringLiteral("catalog \"%1\": product \"%2\": \"vendor_id\" is not text")
                                .arg(fileName, p.Id));
        p.VendorId = vendor.toString();
        p.Server = serverName;
        p.Dependencies = NameList(po.value(QStringLiteral("dependencies")), fileName,
                                  p.Id + QStringLiteral(" dependencies"), &IsProductId);
        p.IDEs = NameList(po.value(QStringLiteral("ides")), fileName, p.Id + QStringLiteral(" ides"),
                          &Names::IsIDEName);
        p.Platforms = NameList(po.value(QStringLiteral("platforms")), fileName,
                               p.Id + QStringLiteral(" platforms"), &Names::IsPlatformName);
        out.push_back(std::move(p));
    }
    return out;
}

// The same name and index give the same text, so products need not be stored. For server Demo and
// index 19 the id is sim-demo.p000019, the version 1.9.5, the vendor simvendor19 and the
// dependency sim-demo.p000018.
void SyntheticFields(const QByteArray& serverName, int index, TSyntheticText& out) {
    const QByteArray server = serverName.toLower();
    std::snprintf(out.Id, sizeof out.Id, "sim-%.60s.p%06d", server.constData(), index);
    std::snprintf(out.Name, sizeof out.Name, "Simulated Product %d", index);
    std::snprintf(out.Version, sizeof out.Version, "1.%d.%d", index % 10, index % 7);
    // Both optional fields are written on either branch, so a buffer used again keeps nothing from
    // an earlier index.
    if (index % 3 == 0)
        out.VendorId[0] = 0;
    else
        std::snprintf(out.VendorId, sizeof out.VendorId, "simvendor%d", index % 50);
    // Every tenth product needs the one before it, so resolution has work to do.
    if (index % 10 == 9)
        std::snprintf(out.Dependency, sizeof out.Dependency, "sim-%.60s.p%06d", server.constData(),
                      index - 1);
    else
        out.Dependency[0] = 0;
}

QString SyntheticId(const QString& serverName, int index) {
    TSyntheticText t;
    SyntheticFields(serverName.toUtf8(), index, t);
    return QString::fromLatin1(t.Id);
}

TCatalogProduct SyntheticProduct(const QString& serverName, int index) {
    TSyntheticText t;
    SyntheticFields(serverName.toUtf8(), index, t);
    TCatalogProduct p;
    p.Id = QString::fromLatin1(t.Id);
    p.Name = QString::fromLatin1(t.Name);
    p.Version = QString::fromLatin1(t.Version);
    p.VendorId = QString::fromLatin1(t.VendorId);
    p.Server = serverName;
    if (t.Dependency[0])
        p.Dependencies << QString::fromLatin1(t.Dependency);
    return p;
}

// Finds the index by parsing the id instead of generating candidates. With server Demo and count
// 100, sim-demo.p000019 gives 19, while sim-demo.p000100 is out of range and sim-demo.p19 has the
// wrong length, so both give -1.
int SyntheticIndex(const QString& serverName, int count, const QString& id) {
    const QString prefix = QStringLiteral("sim-%1.p").arg(serverName.toLower());
    if (count <= 0 || !id.startsWith(prefix) || id.size() != prefix.size() + 6)
        return -1;
    bool ok = false;
    const int index = id.mid(prefix.size()).toInt(&ok);
    return ok && index >= 0 && index < count ? index : -1;
}

int SyntheticCount(const Store::TServer& server, const Knobs::TKnobs& knobs) {
    return server.Type != u"local" ? knobs.SyntheticProducts() : 0;
}

// Returns catalog products alone; generated ones are not added here.
std::vector<TCatalogProduct> LoadServer(const Store::TServer& server, const Knobs::TKnobs& knobs,
                                        const QString& workFolder) {
    std::vector<TCatalogProduct> out;
    // These two names are looked up in CatalogDir, and their Url is not consulted.
    const bool builtIn = server.Name == u"qrx" || server.Name == u"community";
    const bool remote = server.Type != u"local";
    if (!(remote && knobs.SyntheticOnly())) {
        if (builtIn) {
            out = LoadCatalogFile(QDir(CatalogDir(knobs)).filePath(server.Name + QStringLiteral(".json")),
                                  server.Name);
        } else {
            const QString path = LocalPathOf(server, workFolder);
            const QFileInfo fi(path);
            // A folder stands for the catalog.json in it. Where that file or the path itself is
            // missing, a local server simply has no products, while any other type raises.
            if (fi.isDir()) {
                const QString file = QDir(path).filePath(QStringLiteral("catalog.json"));
                if (QFileInfo(file).isFile())
                    out = LoadCatalogFile(file, server.Name);
                else if (remote)
                    throw ESimError(QStringLiteral("server \"%1\": the folder \"%2\" holds no catalog.json")
                                        .arg(server.Name, path));
            } else if (fi.isFile()) {
                out = LoadCatalogFile(path, server.Name);
            } else if (remote) {
                throw ESimError(
                    QStringLiteral("server \"%1\": \"%2\" does not exist").arg(server.Name, path));
            }
        }
    }
    return out;
}

} // namespace QrxSim::Catalog
