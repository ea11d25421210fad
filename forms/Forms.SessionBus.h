#pragma once

// The desktop's session bus, only where one is set up.
namespace Forms::SessionBus {

// True when the session names a bus (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
// XDG_RUNTIME_DIR). Without one the program stays off the bus, so that libdbus's auto-launch
// never starts a bus daemon of its own.
bool SessionBusConfigured();

} // namespace Forms::SessionBus
