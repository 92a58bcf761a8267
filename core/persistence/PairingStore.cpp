#include "persistence/PairingStore.h"

#include "model/LogCategories.h"
#include "persistence/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace vellumtide {

namespace {

const QString folderName = QStringLiteral("Vellumtide");
const QString fileName = QStringLiteral("pairing.json");
// The file holds the pairing key in the clear: owner read and write only.
constexpr mode_t filePermissions = S_IRUSR | S_IWUSR;

QString defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
           folderName;
}

} // namespace

PairingStore::PairingStore(const std::optional<QString>& directory)
{
    const QString folder = directory.value_or(defaultDirectory());
    QDir().mkpath(folder);
    m_filePath = QDir(folder).absoluteFilePath(fileName);
}

std::optional<PairingConfig> PairingStore::load() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists()) {
            qCWarning(lcStorage, "could not read the pairing file: %s",
                      qUtf8Printable(file.errorString()));
        }
        return std::nullopt;
    }
    auto config = PairingConfig::fromJson(file.readAll());
    if (!config)
        qCWarning(lcStorage, "the pairing file does not hold a pairing; pairing anew");
    return config;
}

Result<void, Error> PairingStore::save(const PairingConfig& config) const
{
    auto written = atomicfile::writeFile(m_filePath, config.toJson(), filePermissions);
    if (!written) {
        qCWarning(lcStorage, "could not save the pairing: %s",
                  qUtf8Printable(written.error().description));
    }
    return written;
}

void PairingStore::clear() const
{
    QFile file(m_filePath);
    if (file.exists() && !file.remove()) {
        qCWarning(lcStorage, "could not delete the pairing file: %s",
                  qUtf8Printable(file.errorString()));
    }
}

} // namespace vellumtide
