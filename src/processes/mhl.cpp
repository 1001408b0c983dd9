/*
 * Reads and extends an ASC MHL v2 history kept in the ascmhl folder under a root. read parses the
 * chain file into one link per hashlist (manifest path and C4 id), then reads every listed
 * manifest in chain order into a single map from relative path to recorded size, modification time
 * and digests, so later generations overwrite earlier values. write_generation builds the next
 * manifest in memory, marking each digest by comparing it with that map, saves it, appends its
 * link and rewrites the whole chain file. It then updates the History, so the next call numbers
 * its manifest and compares digests against what was just written.
 */
#include "processes/mhl.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace processes::mhl {
namespace {

const QString NS = QStringLiteral("urn:ASC:MHL:v2.0");
const QString NS_DIR = QStringLiteral("urn:ASC:MHL:DIRECTORY:v2.0");
const QString CHAIN = QStringLiteral("ascmhl_chain.xml");

// Always UTC with an explicit "+00:00" suffix and whole seconds; a time of 14:05:09 at UTC+2
// becomes "…T12:05:09+00:00", and any fraction of a second is dropped.
QString stamp(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

// Every <hash> of one manifest: its path and the value of each format.
tilo::Result<bool> read_manifest(const QString& file, History& h) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return tilo::Result<bool>::failure(
            QStringLiteral("cannot open %1: %2").arg(file, f.errorString()));
    QXmlStreamReader x(&f);
    // Reset at every <hash>, so a digest element is kept only after a non-empty <path> of the same
    // hash; digests seen before any path are ignored.
    QString path;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        const auto name = x.name();
        if (name == QLatin1String("hash")) {
            path.clear();
        } else if (name == QLatin1String("path")) {
            const auto attrs = x.attributes();
            const QString size = attrs.value(QLatin1String("size")).toString();
            const QString when = attrs.value(QLatin1String("lastmodificationdate")).toString();
            // readElementText consumes up to </path>, so the loop resumes after it. Size and time
            // are stored only when the size parses as an integer and the date as ISO; otherwise
            // the entry keeps size -1 and time 0.
            path = x.readElementText();
            if (!path.isEmpty() && !size.isEmpty()) {
                bool ok = false;
                const qint64 n = size.toLongLong(&ok);
                const QDateTime t = QDateTime::fromString(when, Qt::ISODate);
                if (ok && t.isValid()) {
                    h.files[path].size = n;
                    h.files[path].modified = t.toSecsSinceEpoch();
                }
            }
        } else if (name == QLatin1String("xxh128") && !path.isEmpty()) {
            h.files[path].xxh128 = x.readElementText().trimmed();
        } else if (name == QLatin1String("md5") && !path.isEmpty()) {
            h.files[path].md5 = x.readElementText().trimmed();
        }
    }
    // Entries read before the XML error have already been merged into `h`.
    if (x.hasError())
        return tilo::Result<bool>::failure(QStringLiteral("%1: %2").arg(file, x.errorString()));
    return true;
}

} // namespace

tilo::Result<History> read(const QString& root) {
    History h;
    h.root = root;
    const QString folder = root + QLatin1Char('/') + QLatin1String(FOLDER);
    QFile chain(folder + QLatin1Char('/') + CHAIN);
    // A root without a chain file has no history: an empty History with zero generations, not an
    // error.
    if (!chain.exists())
        return h;
    if (!chain.open(QIODevice::ReadOnly))
        return tilo::Result<History>::failure(
            QStringLiteral("cannot open %1: %2").arg(chain.fileName(), chain.errorString()));
    QXmlStreamReader x(&chain);
    // Path and C4 collect until </hashlist> closes; each closing tag pushes one link and resets
    // it, so values never leak into the next entry.
    History::Link link;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("path"))
            link.path = x.readElementText().trimmed();
        else if (x.isStartElement() && x.name() == QLatin1String("c4"))
            link.c4 = x.readElementText().trimmed();
        else if (x.isEndElement() && x.name() == QLatin1String("hashlist")) {
            h.chain.push_back(link);
            link = {};
        }
    }
    if (x.hasError())
        return tilo::Result<History>::failure(
            QStringLiteral("%1: %2").arg(chain.fileName(), x.errorString()));
    // The count is the number of hashlist entries read, not any sequencenr attribute in the file.
    h.generations = static_cast<int>(h.chain.size());
    // Chain order matters: a path recorded by several manifests ends with the values of the last
    // one. The first unreadable manifest aborts the whole read.
    for (const auto& l : h.chain)
        if (auto r = read_manifest(folder + QLatin1Char('/') + l.path, h); !r)
            return tilo::Result<History>::failure(r.error());
    return h;
}

tilo::Result<QString> write_generation(History& history, const std::vector<FileEntry>& files,
                                       const Creator& creator, const QDateTime& now) {
    using R = tilo::Result<QString>;
    const QString folder = history.root + QLatin1Char('/') + QLatin1String(FOLDER);
    // mkpath creates missing parents and also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return R::failure(QStringLiteral("cannot create %1").arg(folder));
    // One timestamp serves as creationdate and as the hashdate of every digest in this generation.
    const QString when = stamp(now);

    // Built fully in memory so that the C4 id computed below covers exactly the bytes that are
    // saved.
    QByteArray manifest;
    {
        QXmlStreamWriter w(&manifest);
        w.setAutoFormatting(true);
        w.setAutoFormattingIndent(2);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("hashlist"));
        w.writeDefaultNamespace(NS);
        w.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
        w.writeStartElement(QStringLiteral("creatorinfo"));
        w.writeTextElement(QStringLiteral("creationdate"), when);
        w.writeTextElement(QStringLiteral("hostname"), creator.host);
        w.writeStartElement(QStringLiteral("tool"));
        w.writeAttribute(QStringLiteral("version"), creator.version);
        w.writeCharacters(creator.tool);
        w.writeEndElement();
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("processinfo"));
        w.writeTextElement(QStringLiteral("process"), QStringLiteral("transfer"));
        // The list replaces the defaults, so they are written out every time.
        w.writeStartElement(QStringLiteral("ignore"));
        for (const char* p : {".DS_Store", "ascmhl", "ascmhl/"})
            w.writeTextElement(QStringLiteral("pattern"), QString::fromLatin1(p));
        w.writeEndElement();
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("hashes"));
        for (const FileEntry& f : files) {
            const auto known = history.files.find(f.path);
            w.writeStartElement(QStringLiteral("hash"));
            w.writeStartElement(QStringLiteral("path"));
            w.writeAttribute(QStringLiteral("size"), QString::number(f.size));
            w.writeAttribute(QStringLiteral("lastmodificationdate"), stamp(f.modified));
            w.writeCharacters(f.path);
            w.writeEndElement();
            // An empty digest is left out. "verified" only when the earlier generation recorded
            // the same text: recorded md5 "abc" and now "abc" gives verified, now "abd" gives
            // original.
            auto value = [&](const QString& format, const QString& v, const QString& before) {
                if (v.isEmpty())
                    return;
                w.writeStartElement(format);
                w.writeAttribute(QStringLiteral("action"), before == v
                                                               ? QStringLiteral("verified")
                                                               : QStringLiteral("original"));
                w.writeAttribute(QStringLiteral("hashdate"), when);
                w.writeCharacters(v);
                w.writeEndElement();
            };
            // A path absent from the history compares against empty digests, so each non-empty
            // value it has is "original".
            const History::Recorded before =
                known == history.files.end() ? History::Recorded{} : known->second;
            value(QStringLiteral("md5"), f.digests.md5, before.md5);
            value(QStringLiteral("xxh128"), f.digests.xxh128, before.xxh128);
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
    }

    // Numbered after the links read: with three generations, root DAY01 gives "0004_DAY01_"
    // followed by the UTC time and "Z.mhl".
    const int seq = history.generations + 1;
    const QString name = QStringLiteral("%1_%2_%3Z.mhl")
                             .arg(seq, 4, 10, QLatin1Char('0'))
                             .arg(QDir(history.root).dirName(),
                                  now.toUTC().toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
    // QSaveFile writes to a temporary file and renames only on commit, so a short write or failed
    // commit leaves any earlier file of that name as it was.
    auto save = [](const QString& path, const QByteArray& data) {
        QSaveFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
    };
    if (!save(folder + QLatin1Char('/') + name, manifest))
        return R::failure(QStringLiteral("cannot write %1/%2").arg(folder, name));

    // Appended before writing because the chain file is rebuilt whole from history.chain; popped
    // again below if that save fails, keeping the History in step with the chain on disk.
    history.chain.push_back({name, checksum::c4_id(manifest)});
    QByteArray chain;
    {
        QXmlStreamWriter w(&chain);
        w.setAutoFormatting(true);
        w.setAutoFormattingIndent(2);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("ascmhldirectory"));
        w.writeDefaultNamespace(NS_DIR);
        int n = 0;
        for (const auto& l : history.chain) {
            w.writeStartElement(QStringLiteral("hashlist"));
            // Sequence numbers are reassigned from 1 in chain order on every rewrite.
            w.writeAttribute(QStringLiteral("sequencenr"), QString::number(++n));
            w.writeTextElement(QStringLiteral("path"), l.path);
            w.writeTextElement(QStringLiteral("c4"), l.c4);
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndDocument();
    }
    if (!save(folder + QLatin1Char('/') + CHAIN, chain)) {
        history.chain.pop_back();
        return R::failure(QStringLiteral("cannot write %1/%2").arg(folder, CHAIN));
    }
    // Generation count and file map change only after both files are saved; each written path now
    // carries the new digests, size and time in seconds, which a later call compares against.
    history.generations = seq;
    for (const FileEntry& f : files)
        history.files[f.path] = {f.digests.xxh128, f.digests.md5, f.size,
                                 f.modified.toSecsSinceEpoch()};
    return name;
}

} // namespace processes::mhl
