/*
 * Compiles a list of QML files into an engine and records a text fingerprint of their directories,
 * so still_current can later tell whether the cached components may still be used. The constructor
 * keeps every component alive for the snapshot's lifetime and clears compiled_ if any of them is
 * not ready. The fingerprint is taken once, after all components are made, and is rebuilt and
 * compared on each still_current call.
 */
#include "qml_snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>

namespace kvcache {

QmlSnapshot::QmlSnapshot(QQmlEngine &engine, const std::vector<std::string> &files)
{
    for (const auto &file : files) {
        const QString path = QString::fromStdString(file);
        directories_.push_back(QFileInfo(path).absolutePath());
        // PreferSynchronous lets local files compile inside the constructor, so isReady below
        // shows the outcome at once rather than a pending load.
        components_.emplace_back(new QQmlComponent(&engine, QUrl::fromLocalFile(path), QQmlComponent::PreferSynchronous));
        compiled_ = compiled_ && components_.back()->isReady();
    }
    std::sort(directories_.begin(), directories_.end());
    // Files that share a directory leave one entry, so each directory is listed only once in the
    // fingerprint.
    directories_.erase(std::unique(directories_.begin(), directories_.end()), directories_.end());
    fingerprint_ = fingerprint();
}

QmlSnapshot::~QmlSnapshot() = default;

bool QmlSnapshot::still_current() const
{
    return compiled_ && fingerprint() == fingerprint_;
}

// Name, inode, size and change time of every entry: a file laid over
// another, even of the same size within the same second, shows.
QString QmlSnapshot::fingerprint() const
{
    QString text;
    for (const QString &directory : directories_) {
        const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            struct stat info;
            const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + name);
            // An entry removed between listing and stat is left out instead of failing the whole
            // fingerprint.
            if (stat(path.constData(), &info) != 0)
                continue;
            text += QStringLiteral("%1/%2 %3 %4 %5.%6 %7.%8\n")
                        .arg(directory, name)
                        .arg(qulonglong(info.st_ino))
                        .arg(qlonglong(info.st_size))
                        .arg(qlonglong(info.st_mtim.tv_sec))
                        .arg(qlonglong(info.st_mtim.tv_nsec))
                        .arg(qlonglong(info.st_ctim.tv_sec))
                        .arg(qlonglong(info.st_ctim.tv_nsec));
        }
    }
    return text;
}

} // namespace kvcache
