#pragma once

#include <QString>

#include <span>

// Fixed values of the main window: the front end's version, the release-notes pages of the
// maker's products and the maker's web site.
namespace Forms::Main::Settings {

// Shown in the first status-bar panel.
QString FrontEndVersion();

struct TReleaseNotesPage {
    const char16_t* ProductId;
    // Empty: the product has no version-history page at all.
    const char16_t* Url;
};

// Sixteen rows; one of them without a page.
std::span<const TReleaseNotesPage> ReleaseNotesPages();

// Base address of the maker's web site, without a trailing slash.
QString SiteBaseAddress();
// Appended to the base address; %s stands for the vendor id.
QString VendorHistoryPage();

// The version-history page of a product: its release-notes row when its id (letter case
// ignored) has one, even an empty one; else the vendor history page when it has a vendor
// id; else empty.
QString VersionHistoryUrl(const QString& ProductId, const QString& VendorId);

} // namespace Forms::Main::Settings
