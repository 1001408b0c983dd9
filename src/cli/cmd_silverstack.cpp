// talvoren-cli silverstack: the Silverstack library as JSON, and one watcher pass.

#include "cli/cli.h"
#include "processes/DailiesPipe/silverstack_access.h"
#include "processes/silverstack.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using json = nlohmann::ordered_json;
namespace ssa = SilverstackAccess;

// The summary shown on a usage error when run gets no arguments, and the command's registered
// usage text. instances and projects need no project; every other sub-command opens one through
// --instance NAME and --project NAME.
const QString USAGE = QStringLiteral(
    "silverstack instances | projects --instance INDEX | SUB --instance NAME --project NAME "
    "[--volume PATH] where SUB is tree, folders, library, bin-items --bin PK [--limit N], "
    "bin-pks --bin PK, offload-state --bin PK, jobs, cues --clip PK, hash --clip PK --method M, "
    "best-path --clip PK [--offline], volumes, volume --key PK, watch --hook HOOK");

// Converts a database value to JSON. An invalid or null QVariant becomes null, booleans and
// integers keep their type (Int widened to 64 bits), bytes become Base64 text, and date-times
// become ISO 8601 text in UTC. Any other type falls back to its toString text. Qt::ISODate drops
// milliseconds, so 12:05:00.250 prints as 12:05:00.
json value(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return v.toLongLong();
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QByteArray:
        return v.toByteArray().toBase64().toStdString();
    case QMetaType::QDateTime:
        return v.toDateTime().toUTC().toString(Qt::ISODate).toStdString();
    default:
        return v.toString().toStdString();
    }
}

json text(const QString& s) {
    return s.toStdString();
}

// Formats a date in UTC and adds milliseconds only when there are some: 12:05:00.000 prints
// without a fraction, 12:05:00.250 with ".250". Used for project creation dates, where value()
// would drop the fraction.
QString iso_utc(const QDateTime& d) {
    const QDateTime u = d.toUTC();
    return u.toString(u.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

// Builds the folder tree recursively, as deep as the tree. subFolders holds the nested array, or
// null when the node has no child list at all; an existing but empty list gives [] instead.
json tree(const std::vector<ssa::TreeNode>& nodes) {
    json out = json::array();
    for (const auto& n : nodes) {
        json j;
        j["PK"] = n.PK;
        j["name"] = value(n.name);
        j["type"] = text(n.type);
        j["sortIndex"] = value(n.sortIndex);
        j["parent"] = value(n.parent);
        j["subFolders"] = n.subFolders ? tree(*n.subFolders) : json(nullptr);
        out.push_back(std::move(j));
    }
    return out;
}

// Pairs KEYS with values by position, so values needs at least as many entries as KEYS. Because
// json is ordered_json, the object's keys come out in KEYS order.
json record(const ssa::LibraryRecord& r) {
    json j;
    for (size_t i = 0; i < r.KEYS.size(); ++i)
        j[std::string(r.KEYS[i])] = value(r.values[i]);
    return j;
}

// JSON goes to standard output untouched; every log line goes to standard error.
void out(const json& j) {
    // Indents by two spaces. error_handler_t::replace writes invalid UTF-8 as replacement
    // characters instead of throwing, so one bad byte in a clip or folder name cannot abort the
    // whole dump.
    cli::print(j.dump(2, ' ', false, json::error_handler_t::replace));
}

// Reads a required numeric option. Text that does not parse, such as "--bin 12a", throws
// invalid_argument. run rethrows that exception to its caller instead of logging it.
qint64 key_of(const cli::Args& a, const QString& name) {
    bool ok = false;
    const qint64 v = a.required(name).toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument(name.toStdString() + " takes a number");
    return v;
}

// The failure of an operation: its reason on standard error (never as data), exit status 1.
int failure(const QString& text) {
    // Returns 1 so that callers can return the result directly as the exit status; nothing goes to
    // standard output.
    tilo::log::ko(nullptr, text);
    return 1;
}

// Prints a list as a JSON array, an element per item.
template <typename List, typename Element> int print_array(const List& items, Element element) {
    // The whole array is built before it is printed, so the output is always a single JSON
    // document. An empty list prints [] and still exits 0.
    json j = json::array();
    for (const auto& item : items)
        j.push_back(element(item));
    out(j);
    return 0;
}

// A reader's list as a JSON array, or its failure text.
template <typename T, typename Element>
int print_result(const tilo::Result<T>& r, Element element) {
    // A failed Result prints nothing on standard output, only its error text on standard error.
    if (!r)
        return failure(r.error());
    return print_array(*r, element);
}

using ProjectPtr = std::shared_ptr<ssa::Project>;

// Runs one watcher pass as a job through cli::run_job and returns its status. Per the help text,
// the pass exits 0 only when the project's folder tree has an entry.
int watch(const ProjectPtr& p, const cli::Args& a) {
    const QString hook = a.required(QStringLiteral("--hook"));
    return cli::run_job([&](tilo::JobChannel* ui) {
        return processes::silverstack::watch(ui, {hook, p});
    });
}

int folder_tree(const ProjectPtr& p, const cli::Args&) {
    // The fetch fills p->FolderStructure. It is dereferenced only after the fetch succeeds.
    auto r = p->fetchFolderStructure();
    if (!r)
        return failure(r.error());
    out(tree(*p->FolderStructure));
    return 0;
}

// Unlike tree, a failed fetch reports the reader's CONNECT_ERROR text, not the Result's own error.
// When get_folder_list gives no list, the command prints null and still exits 0.
int folders(const ProjectPtr& p, const cli::Args&) {
    if (!p->fetchFolderStructure())
        return failure(ssa::CONNECT_ERROR);
    const auto list = processes::silverstack::get_folder_list(p);
    if (!list) {
        out(nullptr);
        return 0;
    }
    return print_array(*list, [](const auto& e) {
        return json{{"name", text(e.name)}, {"PK", e.PK}};
    });
}

// The sub-commands that read the clip library first.
int with_library(const ProjectPtr& p, const std::function<int()>& then) {
    // Loads p->Library before then runs. library, bin-items and best-path all read that member, so
    // they must go through here.
    auto r = p->fetchLibrary();
    if (!r)
        return failure(r.error());
    return then();
}

int library(const ProjectPtr& p, const cli::Args&) {
    // record is passed as the element function, giving one object per clip, with keys in KEYS
    // order.
    return with_library(p, [&] { return print_array(*p->Library, record); });
}

// Only the PK of the TreeNode is set before it goes to the reader. --limit is optional. When it is
// given it must be numeric, because it goes through key_of, and it is narrowed from 64 bits to
// int. Without it, limit stays empty.
int bin_items(const ProjectPtr& p, const cli::Args& a) {
    return with_library(p, [&] {
        ssa::TreeNode bin;
        bin.PK = key_of(a, QStringLiteral("--bin"));
        std::optional<int> limit;
        if (a.value(QStringLiteral("--limit")))
            limit = static_cast<int>(key_of(a, QStringLiteral("--limit")));
        return print_result(p->FetchBinItems(bin, limit),
                            [](const QString& item) { return text(item); });
    });
}

int best_path(const ProjectPtr& p, const cli::Args& a) {
    return with_library(p, [&] {
        // --offline is declared as a flag in run, so giving it passes false as the second
        // argument. Without it, true is passed. A clip with no path prints null and exits 0.
        const auto path = p->getCurrentBestClip(key_of(a, QStringLiteral("--clip")),
                                                !a.flag(QStringLiteral("--offline")));
        out(path ? text(*path) : json(nullptr));
        return 0;
    });
}

// Unlike bin-items, this reads the bin's clip keys without loading the library first. The output
// is a JSON array of numbers.
int bin_pks(const ProjectPtr& p, const cli::Args& a) {
    ssa::TreeNode bin;
    bin.PK = key_of(a, QStringLiteral("--bin"));
    return print_result(p->FetchBinItemsPK(bin), [](qint64 k) { return json(k); });
}

int offload_state(const ProjectPtr& p, const cli::Args& a) {
    // The reader returns plain text and signals failure with the CONNECT_ERROR text itself. Only
    // that exact string is treated as a failure; any other text is printed as a JSON string.
    const QString s = p->MediaBinOffloadState(key_of(a, QStringLiteral("--bin")));
    if (s == ssa::CONNECT_ERROR)
        return failure(s);
    out(text(s));
    return 0;
}

// The JSON keys mirror the reader's field names exactly as they are spelled, including startdarte
// and jobquename. Renaming them changes the output that consumers parse.
int jobs(const ProjectPtr& p, const cli::Args&) {
    return print_result(p->getJobs(), [](const auto& job) {
        return json{{"name", value(job.name)},
                    {"progress", value(job.progress)},
                    {"startdarte", value(job.startdarte)},
                    {"state", text(job.state)},
                    {"jobquename", value(job.jobquename)}};
    });
}

int cues(const ProjectPtr& p, const cli::Args& a) {
    // Reads the clip's cue points directly, without loading the library. Each cue becomes {frame,
    // duration, type, name}.
    return print_result(p->FetchCuePoints(key_of(a, QStringLiteral("--clip"))), [](const auto& c) {
        return json{{"frame", value(c.frame)},
                    {"duration", value(c.duration)},
                    {"type", text(c.type)},
                    {"name", value(c.name)}};
    });
}

// The checksum codes `hash` takes, and the method text the reader is asked with: the reader
// picks the columns whose name holds that text, so the xxHash kinds need its longer names
// ("xxh64" is in no column name). "xxh" reads whichever xxHash the clip has.
const std::pair<const char*, const char*> HASH_METHODS[] = {
    {"md5", "md5"},         {"sha1", "sha1"},         {"xxh", "xxh"},
    {"xxh3", "xxhash3"},    {"xxh64", "xxhash64"},    {"xxh128", "xxhash128"},
    {"xxhash3", "xxhash3"}, {"xxhash64", "xxhash64"}, {"xxhash128", "xxhash128"}};

// Method matching is case-insensitive because the text is lower-cased first. The same loop
// collects every accepted code for the error message. For example, "--method XXH64" becomes
// "xxh64", and the reader is asked for "xxhash64". An unknown code throws and lists md5, sha1,
// xxh, xxh3 and the rest.
int hash(const ProjectPtr& p, const cli::Args& a) {
    const qint64 clip = key_of(a, QStringLiteral("--clip"));
    const QString method = a.required(QStringLiteral("--method")).toLower();
    QString asked;
    QStringList names;
    for (const auto& [name, text] : HASH_METHODS) {
        names << QString::fromLatin1(name);
        if (method == QLatin1String(name))
            asked = QString::fromLatin1(text);
    }
    if (asked.isEmpty())
        throw std::invalid_argument(QStringLiteral("--method takes %1, not '%2'")
                                        .arg(names.join(QStringLiteral(", ")), method)
                                        .toStdString());
    // For a missing checksum, the reader's reason names the long method text it was asked with. It
    // is rewritten with the code the user typed, so asking for xxh64 reports 'xxh64', not
    // 'xxhash64'.
    const QString s = p->GetHash(clip, asked);
    if (s == ssa::CONNECT_ERROR)
        return failure(s);
    // The reader answers a missing checksum with its reason in place of the value.
    if (s == QStringLiteral("No checksum found for '%1' method").arg(asked))
        return failure(QStringLiteral("No checksum found for '%1' method").arg(method));
    out(text(s));
    return 0;
}

int volumes(const ProjectPtr& p, const cli::Args&) {
    // The fetch fills p->Volumes, which is read only after it succeeds. Each volume becomes an
    // object with free space, priority, total size, label and mount path.
    auto r = p->fetchVolumes();
    if (!r)
        return failure(r.error());
    return print_array(*p->Volumes, [](const auto& v) {
        return json{{"freeSpace", value(v.freeSpace)},
                    {"priority", value(v.priority)},
                    {"totalSize", value(v.totalSize)},
                    {"label", value(v.label)},
                    {"mountPath", value(v.mountPath)}};
    });
}

int volume(const ProjectPtr& p, const cli::Args& a) {
    // Three outcomes: a failed lookup logs its reason and exits 1 with no output; a successful
    // lookup with no volume prints null and exits 0; a found volume prints its label, mount path
    // and playbackPriority.
    auto r = p->getVolume(key_of(a, QStringLiteral("--key")));
    if (!r)
        return failure(r.error());
    if (!*r)
        out(nullptr);
    else
        out(json{{"label", value((*r)->label)},
                 {"mountPath", value((*r)->mountPath)},
                 {"playbackPriority", value((*r)->playbackPriority)}});
    return 0;
}

// The sub-commands that read one project, which is opened before any of them runs.
struct ProjectCommand {
    // Compared exactly, and case-sensitively, with the sub-command given on the command line.
    const char* name;
    // Gets the already opened project and the parsed options, and returns the exit status.
    int (*run)(const ProjectPtr& project, const cli::Args& args);
};
// Scanned in order, and the first name that matches wins, so names must be unique. instances and
// projects are not listed here because run answers them before any project is opened.
constexpr ProjectCommand PROJECT_COMMANDS[] = {
    {"watch", watch},         {"tree", folder_tree},
    {"folders", folders},     {"library", library},
    {"bin-items", bin_items}, {"best-path", best_path},
    {"bin-pks", bin_pks},     {"offload-state", offload_state},
    {"jobs", jobs},           {"cues", cues},
    {"hash", hash},           {"volumes", volumes},
    {"volume", volume},
};

// The project is opened before the sub-command is looked up. A misspelled sub-command therefore
// still needs --instance and --project, and still opens the project before the unknown-command
// error. --volume defaults to an empty string. When no project opens, the status is 1 and nothing
// is printed here.
int project_command(const QString& sub, const cli::Args& a) {
    const QString instance = a.required(QStringLiteral("--instance"));
    const QString project_name = a.required(QStringLiteral("--project"));
    const QString preferred = a.value_or(QStringLiteral("--volume"), QString());
    auto p = tilo::silverstack_access::open_configured(preferred, instance, project_name);
    if (!p)
        return 1;
    for (const ProjectCommand& c : PROJECT_COMMANDS)
        if (sub == QLatin1String(c.name))
            return c.run(p, a);
    return cli::usage_error(QStringLiteral("unknown silverstack command '%1'").arg(sub));
}

// Splits the sub-command from its options. Argument errors (invalid_argument) propagate to the
// caller. Any other std::exception is logged and becomes exit status 1.
int run(const QStringList& args) {
    if (args.isEmpty())
        return cli::usage_error(USAGE);
    const QString sub = args.first();
    // --offline is the only option declared as a valueless flag. Every other option takes the word
    // that follows it.
    const cli::Args a(args.mid(1), {QStringLiteral("--offline")});
    try {
        if (sub == QLatin1String("instances")) {
            const auto found = ssa::findSilverstackInstances();
            if (!found)
                return failure(found.error());
            json j = json::array();
            for (const auto& n : *found)
                j.push_back(text(n));
            out(j);
            return 0;
        }
        if (sub == QLatin1String("projects")) {
            bool ok = false;
            // Here --instance is an index into the instances list, parsed with toInt. For project
            // sub-commands it is a name, so "--instance Silverstack" fails here with
            // invalid_argument.
            const int index = a.required(QStringLiteral("--instance")).toInt(&ok);
            if (!ok)
                throw std::invalid_argument("--instance takes the index of an instance");
            const auto list = ssa::getProjectList(index);
            if (!list)
                return failure(list.error());
            json j = json::array();
            for (const auto& e : *list)
                j.push_back(json{{"id", text(e.id)},
                                 {"name", text(e.name)},
                                 {"instance", text(e.instance)},
                                 {"creationDate", text(iso_utc(e.creationDate))}});
            out(j);
            return 0;
        }
        return project_command(sub, a);
    } catch (const std::invalid_argument&) {
        // This handler must come before the std::exception one. invalid_argument derives from
        // std::exception, so the other order would log argument errors as query failures.
        throw;
    } catch (const std::exception& e) {
        // A query error (not a database, missing table, locked): the reason, exit status 1.
        tilo::log::ko(nullptr, e);
        return 1;
    }
}

// The shared option synopsis appended to every project sub-command's help line.
const QString OPEN = QStringLiteral("--instance NAME --project NAME [--volume PATH]");
// The shared option descriptions placed before each project sub-command's own text.
const QString OPEN_OPTIONS =
    QStringLiteral("  --instance NAME   the instance (part of its folder name, as `instances` "
                   "prints it)\n"
                   "  --project NAME    the project (part of its name)\n"
                   "  --volume PATH     the volume to prefer for clip paths\n");
// Closing note appended to the help of the project-reading sub-commands.
const QString READ_ONLY = QStringLiteral(
    "Reads the project read-only; log notes go to standard error. When the project cannot\n"
    "be opened or read, the reason goes to standard error and the exit status is 1.");

// A namespace-scope object, so it is constructed during static initialization. Each help entry
// holds the sub-command names it covers, a synopsis, a description and an example.
const cli::Registrar registrar(cli::Command{
    .name = QStringLiteral("silverstack"),
    .usage = USAGE,
    .run = run,
    .about = QStringLiteral("the Silverstack media library, read from its files, as JSON on "
                            "standard output; and one pass of the offload and render watcher."),
    .help =
        {
            {
                {QStringLiteral("instances")},
                QStringLiteral("silverstack instances"),
                QStringLiteral(
                    "Prints the folder names of the Silverstack instances found as a JSON "
                    "array, in the\norder the INDEX of `projects` counts them from 0."),
                QStringLiteral("talvoren-cli silverstack instances"),
            },
            {
                {QStringLiteral("projects")},
                QStringLiteral("silverstack projects --instance INDEX"),
                QStringLiteral(
                    "  --instance INDEX  the instance's position in `instances`, from 0\n"
                    "Prints the instance's projects as a JSON array of "
                    "{\"id\", \"name\", \"instance\",\n\"creationDate\"}."),
                QStringLiteral("talvoren-cli silverstack projects --instance 0"),
            },
            {
                {QStringLiteral("tree"), QStringLiteral("folders"), QStringLiteral("library"),
                 QStringLiteral("jobs"), QStringLiteral("volumes")},
                QStringLiteral("silverstack tree|folders|library|jobs|volumes ") + OPEN,
                OPEN_OPTIONS +
                    QStringLiteral(
                        "Prints as JSON: tree, the folder tree with its bins; folders, every "
                        "folder "
                        "as\n{\"name\": \"DAY 01/UNIT B\", \"PK\": 12}; library, every clip "
                        "record; "
                        "jobs, the activity\njobs (offloads, renders) with their state; volumes, "
                        "the project's volumes.\n") +
                    READ_ONLY,
                QStringLiteral("talvoren-cli silverstack folders --instance Silverstack "
                               "--project MYFILM"),
            },
            {
                {QStringLiteral("bin-items"), QStringLiteral("bin-pks"),
                 QStringLiteral("offload-state")},
                QStringLiteral("silverstack bin-items|bin-pks|offload-state ") + OPEN +
                    QStringLiteral(" --bin PK [--limit N]"),
                OPEN_OPTIONS +
                    QStringLiteral(
                        "  --bin PK          the bin's key (\"PK\" in `folders` or `tree`)\n"
                        "  --limit N         bin-items only: at most N clips\n"
                        "Prints as JSON: bin-items, the names of the bin's clips; bin-pks, their "
                        "keys;\noffload-state, the bin's offload state as text "
                        "(\"finishedSuccessfully\"...).\n") +
                    READ_ONLY,
                QStringLiteral("talvoren-cli silverstack offload-state --instance Silverstack "
                               "--project MYFILM --bin 12"),
            },
            {
                {QStringLiteral("cues"), QStringLiteral("hash"), QStringLiteral("best-path")},
                QStringLiteral("silverstack cues|hash|best-path ") + OPEN +
                    QStringLiteral(" --clip PK [--method M] [--offline]"),
                OPEN_OPTIONS +
                    QStringLiteral(
                        "  --clip PK         the clip's key (\"PK\" in `library`)\n"
                        "  --method M        hash only: md5, sha1, xxh (whichever xxHash the clip "
                        "has),\n"
                        "                    xxh3, xxh64 or xxh128 (also written xxhash3, "
                        "xxhash64, xxhash128)\n"
                        "  --offline         best-path only: also a path on a volume that is not "
                        "mounted\n"
                        "Prints as JSON: cues, the clip's cue points; hash, its checksum (exit "
                        "status 1 and\n"
                        "the reason on standard error when it has none); best-path, the path of "
                        "its best\ncopy, or null.\n") +
                    READ_ONLY,
                QStringLiteral("talvoren-cli silverstack best-path --instance Silverstack "
                               "--project MYFILM --clip 42"),
            },
            {
                {QStringLiteral("volume")},
                QStringLiteral("silverstack volume ") + OPEN + QStringLiteral(" --key PK"),
                OPEN_OPTIONS +
                    QStringLiteral("  --key PK          the volume's key\n"
                                   "Prints {\"label\", \"mountPath\", "
                                   "\"playbackPriority\"}, or null when there is none.\n") +
                    READ_ONLY,
                QStringLiteral("talvoren-cli silverstack volume --instance Silverstack "
                               "--project MYFILM --key 1"),
            },
            {
                {QStringLiteral("watch")},
                QStringLiteral("silverstack watch ") + OPEN + QStringLiteral(" --hook HOOK"),
                OPEN_OPTIONS +
                    QStringLiteral(
                        "  --hook HOOK       where notifications go: url:PREFIX or discord:USER\n"
                        "One pass of the watcher: reports every bin and render job, waits for "
                        "those "
                        "still\nrunning and notifies each one it saw end (\"[OK] ...\", \"[KO] "
                        "...\"), and each bin found\ninterrupted. Exit status 0 when the project's "
                        "folder tree has an entry, else 1."),
                QStringLiteral("talvoren-cli silverstack watch --instance Silverstack "
                               "--project MYFILM --hook 'url:https://hooks.example.com/dit?text='"),
            },
        },
});

} // namespace
