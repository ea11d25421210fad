#pragma once

#include <QStringView>

#include <cstdint>

namespace Kavrin::CoreTypes {

// IDEs a library can be installed for; 255 stands for a name the table lacks.
enum class TIDEName : uint8_t {
    lazarus,
    delphi6,
    delphi7,
    delphi2005,
    delphi2006,
    delphi2007,
    delphi2009,
    delphi2010,
    delphixe,
    delphixe2,
    delphixe3,
    delphixe4,
    delphixe5,
    delphixe6,
    delphixe7,
    delphixe8,
    delphiseattle,
    delphiberlin,
    delphitokyo,
    delphirio,
    delphisydney,
    delphi11,
    delphi12,
    delphi13,
};
inline constexpr TIDEName UnknownIDEName = static_cast<TIDEName>(255);
inline constexpr int IDENameCount = 24;

// Target platforms; 255 stands for a name the table lacks.
enum class TPlatform : uint8_t {
    win32intel,
    win64intel,
    macos32intel,
    macos64intel,
    macos64arm,
    iossimulator,
    iosdevice32,
    iosdevice64,
    android32,
    android64,
    linux64,
    iossimulator64arm,
    win64Xintel,
};
inline constexpr TPlatform UnknownPlatform = static_cast<TPlatform>(255);
inline constexpr int PlatformCount = 13;

// Exact, case-sensitive lookups of the setup tool's names.
bool TryStrToIDEName(QStringView text, TIDEName& value) noexcept;
TIDEName StrToIDEName(QStringView text) noexcept;
TPlatform StrToPlatform(QStringView text) noexcept;

} // namespace Kavrin::CoreTypes
