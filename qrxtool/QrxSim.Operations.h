#pragma once

#include "QrxSim.CommandLine.h"
#include "QrxSim.Knobs.h"
#include "QrxSim.Output.h"
#include "QrxSim.Store.h"

// The product operations that print progress: install, build and uninstall. Each
// checks everything first, then works step by step, and writes the new state in one
// step at the end, so a failed, cancelled or killed run leaves the state unchanged.
namespace QrxSim::Operations {

struct TContext {
    const CommandLine::TArgs& Args;
    const Knobs::TKnobs& Knobs;
    Output::TOutput& Out;
    Store::TWorkFolder& Folder;
};

int Install(TContext& ctx);
int Build(TContext& ctx);
int Uninstall(TContext& ctx);

// The account check the "qrx" server makes: an e-mail address with one "@" and a dot
// in its domain, and a code of four groups of four letters or digits joined by "-".
bool CredentialsAccepted(const QString& email, const QString& code);
// Throws the rejection ("OAuth2: invalid_grant ...") that the front end recognises.
[[noreturn]] void RejectCredentials();

// The repository folder of -repo: (which must exist), else the folder's default one.
QString RepositoryFolder(const TContext& ctx);

// True for the read-only entries that QRX_SIM_INSTALLED adds to the local list.
bool IsSyntheticInstalled(const Knobs::TKnobs& knobs, const QString& id);
QString SyntheticInstalledServer();

} // namespace QrxSim::Operations
