/*
 * Supplies the main window's fixed values and picks a product's version-history address from them.
 * The lookup tries the built-in table first and builds a vendor address only when no row matches.
 * An empty result means there is no page, and the main form then disables its version-history
 * action.
 */
#include "forms/Forms.Main.Settings.h"

#include "core/Kavrin.StrUtils.h"

#include <array>

namespace Forms::Main::Settings {

namespace {

// The size is fixed at sixteen: a row removed without lowering it would leave a last entry with
// null pointers.
constexpr std::array<TReleaseNotesPage, 16> Pages{{
    {u"qrx.corekit", u"https://www.qrxsoftware.example/releasenotes/corekit.html"},
    {u"qrx.gridforge", u"https://www.qrxsoftware.example/releasenotes/gridforge.html"},
    {u"qrx.chartsmith", u"https://www.qrxsoftware.example/releasenotes/chartsmith.html"},
    {u"qrx.formflow", u"https://www.qrxsoftware.example/releasenotes/formflow.html"},
    {u"qrx.reportloom", u"https://www.qrxsoftware.example/releasenotes/reportloom.html"},
    {u"qrx.datalattice", u"https://www.qrxsoftware.example/releasenotes/datalattice.html"},
    {u"qrx.mapweaver", u"https://www.qrxsoftware.example/releasenotes/mapweaver.html"},
    {u"qrx.pdfquill", u"https://www.qrxsoftware.example/releasenotes/pdfquill.html"},
    {u"qrx.sheetcraft", u"https://www.qrxsoftware.example/releasenotes/sheetcraft.html"},
    {u"qrx.ribbonyard", u"https://www.qrxsoftware.example/releasenotes/ribbonyard.html"},
    {u"qrx.netbridge", u"https://www.qrxsoftware.example/releasenotes/netbridge.html"},
    {u"qrx.cipherbox", u"https://www.qrxsoftware.example/releasenotes/cipherbox.html"},
    {u"qrx.plannerdesk", u"https://www.qrxsoftware.example/releasenotes/plannerdesk.html"},
    {u"qrx.iconatlas", u"https://www.qrxsoftware.example/releasenotes/iconatlas.html"},
    {u"qrx.scriptlane", u"https://www.qrxsoftware.example/releasenotes/scriptlane.html"},
    // Retired product: its notes were taken down.
    {u"qrx.syncharbor", u""},
}};

} // namespace

QString FrontEndVersion() {
    return QStringLiteral("2.1");
}

// The span views static data, so callers may keep it.
std::span<const TReleaseNotesPage> ReleaseNotesPages() {
    return Pages;
}

QString SiteBaseAddress() {
    return QStringLiteral("https://www.qrxsoftware.example");
}

QString VendorHistoryPage() {
    return QStringLiteral("/site/%s.asp?s=history");
}

QString VersionHistoryUrl(const QString& ProductId, const QString& VendorId) {
    for (const TReleaseNotesPage& page : Pages) {
        // The first match ends the search even when its Url is empty: qrx.syncharbor gives an
        // empty result whatever the VendorId, and never reaches the vendor page below.
        if (Kavrin::StrUtils::SameTextAscii(ProductId, QStringView(page.ProductId)))
            return QString::fromUtf16(page.Url);
    }
    // Vendor id acme turns the path into /site/acme.asp?s=history; the leading slash joins it to
    // the base address.
    if (!VendorId.isEmpty())
        return SiteBaseAddress() + QString(VendorHistoryPage()).replace(QStringLiteral("%s"), VendorId);
    return QString();
}

} // namespace Forms::Main::Settings
