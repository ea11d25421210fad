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

// The products one server offers, catalog first, then the synthetic ones.
// Throws ESimError naming the server when its catalog cannot be read.
std::vector<TCatalogProduct> LoadServer(const Store::TServer& server, const Knobs::TKnobs& knobs,
                                        const QString& workFolder);

// Reads and checks a catalog file; every product is marked with the server name.
std::vector<TCatalogProduct> LoadCatalogFile(const QString& fileName, const QString& serverName);

QString SyntheticId(const QString& serverName, int index);
TCatalogProduct SyntheticProduct(const QString& serverName, int index);

} // namespace QrxSim::Catalog
