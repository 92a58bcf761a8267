#include "storage/PairingStore.h"

#include "storage/AtomicFile.h"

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
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return PairingConfig::fromJson(file.readAll());
}

Result<void, Error> PairingStore::save(const PairingConfig& config) const
{
    return atomicfile::writeFile(m_filePath, config.toJson(), filePermissions);
}

void PairingStore::clear() const
{
    QFile::remove(m_filePath);
}

} // namespace vellumtide
