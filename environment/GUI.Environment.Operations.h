#pragma once

// Private to environment/: the operations of TGUIEnvironment, built on the core's run machinery.
// TGUIEnvironment's operations and predicates forward to these.

#include "environment/GUI.Environment.h"

#include <QString>
#include <QStringList>

namespace GUI::Environment {

class TEnvironmentCore;

namespace Operations {

// Servers, credentials when needed, then the first product refresh in the background.
void Start(TEnvironmentCore& core);
// Builds, install and uninstall return at once; the work runs on a new thread.
void ExecuteBuild(TEnvironmentCore& core, bool fullBuild, TProductProgressProc progressCallback);
void ExecuteInstall(TEnvironmentCore& core, TProductProgressProc progressCallback);
void ExecuteUninstall(TEnvironmentCore& core, TProgressProc progressCallback);
// Returns at once; waits on its thread until no run is in progress.
void ExecuteSelfUpdate(TEnvironmentCore& core, TNotifyProc relaunchCallback);
void ExecuteRequestCredentials(TEnvironmentCore& core);
void ExecuteConfigure(TEnvironmentCore& core, bool silent);
bool ConfigRead(TEnvironmentCore& core, const QString& paramName, QStringList& values);
bool ConfigWrite(TEnvironmentCore& core, const QString& paramName, const QStringList& values);
QStringList UpdateServerConfigItems(TEnvironmentCore& core, const TServerConfigItems& items);
void RemoveServerConfigItem(TEnvironmentCore& core, const QString& name);
void AddServerConfigItem(TEnvironmentCore& core, const TServerConfigItem& item);
void EnableServerConfigItem(TEnvironmentCore& core, const QString& name, bool enabled);

// The predicates that look at the selection (false while a run is in progress).
bool CanUninstallSelected(TEnvironmentCore& core);
bool CanBuild(TEnvironmentCore& core);

} // namespace Operations

} // namespace GUI::Environment
