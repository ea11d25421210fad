#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// What the tool keeps in its working folder: the configuration (servers, settings,
// account credentials), the installed products, and the tool's own version. Files
// are replaced atomically and changed only under an exclusive lock.
namespace QrxSim::Store {

struct TServer {
    QString Name;
    QString Type;
    QString Url;
    bool Enabled = true;
};

struct TCredentials {
    QString Email;
    QString Code;
    bool Verified = false;
    bool IsStored() const { return !Email.isEmpty() && !Code.isEmpty(); }
};

class TConfig {
public:
    static TConfig Defaults(const QString& dataDir);
    // Throws ESimError when the document does not have the expected shape.
    static TConfig FromJson(const QJsonObject& root, const QString& fileName);
    QJsonObject ToJson() const;

    TServer* FindServer(const QString& name);
    const TServer* FindServer(const QString& name) const;

    // The IDEs to install into, each with its target platforms, in the order of the
    // "ides" setting.
    std::vector<std::pair<QString, QStringList>> DetectedIDEs() const;

    // Settings: "ides", "platforms.<ide>", "channel", "build-config".
    static bool IsSettingName(const QString& name);
    static QString SettingNamesText();
    // Throws ESimError when the values are not allowed for the setting.
    static void ValidateSetting(const QString& name, const QStringList& values);
    QStringList Setting(const QString& name) const { return FSettings.value(name); }
    void SetSetting(const QString& name, const QStringList& values) { FSettings[name] = values; }
    const QMap<QString, QStringList>& Settings() const { return FSettings; }

    std::vector<TServer> Servers;
    TCredentials Credentials;

private:
    QMap<QString, QStringList> FSettings;
};

struct TPlatformFlags {
    QString Platform;
    bool Built = false;
    bool Registered = false;
};

struct TIDEFlags {
    QString IDE;
    std::vector<TPlatformFlags> Platforms;
};

struct TInstalledProduct {
    QString Id;
    QString Name;
    QString Version;
    QString Channel;
    QString Server;
    QString Repository;
    bool Local = false;
    QStringList Dependencies;
    // What the product can be built for; empty means no restriction.
    QStringList SupportedIDEs;
    QStringList SupportedPlatforms;
    std::vector<TIDEFlags> IDEs;

    bool Supports(const QString& ide, const QString& platform) const {
        return (SupportedIDEs.isEmpty() || SupportedIDEs.contains(ide)) &&
               (SupportedPlatforms.isEmpty() || SupportedPlatforms.contains(platform));
    }
    TPlatformFlags& Flags(const QString& ide, const QString& platform);
};

class TState {
public:
    static TState FromJson(const QJsonObject& root, const QString& fileName);
    QJsonObject ToJson() const;

    // Products sorted by id.
    const std::vector<TInstalledProduct>& Products() const { return FProducts; }
    TInstalledProduct* Find(const QString& id);
    const TInstalledProduct* Find(const QString& id) const;
    void Put(TInstalledProduct product);
    bool Remove(const QString& id);

private:
    std::vector<TInstalledProduct> FProducts;
};

class TWorkFolder {
public:
    explicit TWorkFolder(const QString& dir);
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;

    const QString& Dir() const { return FDir; }
    QString DataDir() const;
    // Creates the data folder when missing and leaves it to its owner only (0700).
    void MakeDataDir() const;
    QString ConfigFile() const;
    QString StateFile() const;
    QString DefaultRepository() const;

    bool IsInitialized() const;
    // Throws ESimError telling the user to initialise the folder.
    void RequireInitialized() const;

    // Takes the folder's exclusive lock, waiting up to timeoutMs; held until destruction.
    void Lock(int timeoutMs);

    TConfig LoadConfig() const;
    void SaveConfig(const TConfig& config) const;
    TState LoadState() const;
    void SaveState(const TState& state) const;

    // The tool's own version as recorded by a self-update in this folder; empty if none.
    QString UpdatedToolVersion() const;
    void SetUpdatedToolVersion(const QString& version) const;

    // Writes the state first and the configuration last: a folder counts as
    // initialised only once its configuration file exists.
    void Initialize(const TConfig& config, const TState& state) const;

private:
    QString FDir;
    int FLockFd = -1;
};

// Reads a JSON object from a file; throws ESimError naming the file when it is
// missing, unreadable or not a JSON object.
QJsonObject ReadJsonObject(const QString& fileName, const QString& what);
// Replaces the file in one step (temporary file, then rename); an owner-only file gets mode 0600.
void WriteFileAtomically(const QString& fileName, const QByteArray& bytes, bool ownerOnly = false);

} // namespace QrxSim::Store
