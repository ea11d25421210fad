/*
 * Turns the setup tool's names into enum values by a linear search of two name tables, where a
 * name's index is its enum value and a miss gives -1, which callers turn into false or the 255
 * value.
 */
#include "core/Kavrin.CoreTypes.h"

namespace Kavrin::CoreTypes {

namespace {

// Must keep TIDEName's order: "delphi7" at index 2 becomes TIDEName 2. An entry too few would
// leave a null pointer, which matches empty text.
constexpr char16_t const* IDENames[IDENameCount] = {
    u"lazarus",     u"delphi6",    u"delphi7",      u"delphi2005", u"delphi2006",    u"delphi2007",
    u"delphi2009",  u"delphi2010", u"delphixe",     u"delphixe2",  u"delphixe3",     u"delphixe4",
    u"delphixe5",   u"delphixe6",  u"delphixe7",    u"delphixe8",  u"delphiseattle", u"delphiberlin",
    u"delphitokyo", u"delphirio",  u"delphisydney", u"delphi11",   u"delphi12",      u"delphi13",
};

// The last name is all lower case, unlike its enumerator win64Xintel, and the comparison is
// case-sensitive.
constexpr char16_t const* PlatformNames[PlatformCount] = {
    u"win32intel",   u"win64intel",        u"macos32intel", u"macos64intel", u"macos64arm",
    u"iossimulator", u"iosdevice32",       u"iosdevice64",  u"android32",    u"android64",
    u"linux64",      u"iossimulator64arm", u"win64xintel",
};

int IndexOf(char16_t const* const* table, int count, QStringView text) noexcept {
    for (int i = 0; i < count; ++i)
        if (text == QStringView(table[i]))
            return i;
    return -1;
}

} // namespace

// On false, value keeps what the caller put there.
bool TryStrToIDEName(QStringView text, TIDEName& value) noexcept {
    const int i = IndexOf(IDENames, IDENameCount, text);
    if (i < 0)
        return false;
    value = static_cast<TIDEName>(i);
    return true;
}

TIDEName StrToIDEName(QStringView text) noexcept {
    // Preset because a failed lookup writes nothing.
    TIDEName value = UnknownIDEName;
    TryStrToIDEName(text, value);
    return value;
}

TPlatform StrToPlatform(QStringView text) noexcept {
    const int i = IndexOf(PlatformNames, PlatformCount, text);
    return i < 0 ? UnknownPlatform : static_cast<TPlatform>(i);
}

} // namespace Kavrin::CoreTypes
