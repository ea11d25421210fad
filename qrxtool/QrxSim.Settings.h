#pragma once

#include "QrxSim.Operations.h"

// The commands that read and change the working folder's settings: the server list, the
// account credentials and the configuration values.
namespace QrxSim::Settings {

int ServerList(Operations::TContext& ctx);
int ServerAdd(Operations::TContext& ctx);
int ServerEnable(Operations::TContext& ctx);
int ServerRemove(Operations::TContext& ctx);
int Credentials(Operations::TContext& ctx);
int Config(Operations::TContext& ctx);
int ConfigRead(Operations::TContext& ctx);
int ConfigWrite(Operations::TContext& ctx);

} // namespace QrxSim::Settings
