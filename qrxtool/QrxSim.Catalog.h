#pragma once

#include "QrxSim.Knobs.h"
#include "QrxSim.Store.h"

#include <QString>
#include <QStringList>

#include <vector>

// The products servers offer. The built-in servers read catalog files shipped beside
// the executable; user servers read a catalog JSON from a folder, a file or a file://
// address. No network is ever used: a web address fails as unreachable. The
// benchmark knob adds synthetic products to every remote server.
namespace QrxSim::Catalog {

struct TCatalogProduct {
    QString Id;
    QString Name;
    QString Version;
    QString VendorId;
    QString Server;
    QStringList Dependencies;
    // What the product can be built for; empty means no restriction.
    QStringList IDEs;
    QStringList Platforms;
};

// Compares dotted version texts part by part as numbers (missing parts count as 0).
int CompareVersions(const QString& a, const QString& b);
bool IsVersionText(const QString& text);
// "vendor.product": small letters, digits, '-' and '_', at least one dot.
bool IsProductId(const QString& text);

// Where the built-in catalogs are: QRX_SIM_CATALOG_DIR, else "catalogs" beside the executable.
QString CatalogDir(const Knobs::TKnobs& knobs);

// The products of one server's catalog (none with QRX_SIM_PRODUCTS=N:only); the
// synthetic ones are generated on demand (SyntheticCount, SyntheticProduct).
// Throws ESimError naming the server when its catalog cannot be read.
std::vector<TCatalogProduct> LoadServer(const Store::TServer& server, const Knobs::TKnobs& knobs,
                                        const QString& workFolder);
// How many synthetic products the server carries: QRX_SIM_PRODUCTS for remote servers.
int SyntheticCount(const Store::TServer& server, const Knobs::TKnobs& knobs);

// Reads and checks a catalog file; every product is marked with the server name.
std::vector<TCatalogProduct> LoadCatalogFile(const QString& fileName, const QString& serverName);

// Synthetic product number index of a server, as plain text fields; used directly by
// the list writers, which print up to 100000 of them.
struct TSyntheticText {
    char Id[96];
    char Name[48];
    char Version[32];
    char VendorId[32];
    char Dependency[96]; // empty when it has none
};
void SyntheticFields(const QByteArray& serverName, int index, TSyntheticText& out);

QString SyntheticId(const QString& serverName, int index);
TCatalogProduct SyntheticProduct(const QString& serverName, int index);
// The index of a synthetic id of that server below count, or -1.
int SyntheticIndex(const QString& serverName, int count, const QString& id);

} // namespace QrxSim::Catalog
