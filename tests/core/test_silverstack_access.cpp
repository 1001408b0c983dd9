/*
 * These tests check the read side of Silverstack access against fixtures built under a temporary
 * home: instance folders, property lists and a SQLite database per project.
 * getProjectList(instance index) lists project entries, and a Project built from one resolves its
 * paths. The fetch calls fill optional caches (Library, FolderStructure, Volumes) that later
 * lookups such as getClipFromLibrary and FetchBinItems depend on, so a fetch must come first. The
 * processes::silverstack helpers build folder lists and compare clip names on top of this. A
 * missing project folder reports CONNECT_ERROR, while a damaged or locked database throws
 * DatabaseError.
 */
#include "../fixtures/silverstack_fixture.h"
#include "processes/DailiesPipe/silverstack_access.h"
#include "processes/silverstack.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace SilverstackAccess;
using tlvtest::ConsoleCapture;
using tlvtest::TempHome;

namespace {

// Locates the application's support folder under the temporary home. Creating it separates "not
// installed" from "installed with no instances".
QString pomfort(const TempHome& h) {
    return h.file(QStringLiteral("Library/Application Support/Pomfort"));
}

// The basic fixture, opened on its "Day Shoot" project.
class BasicProject : public ::testing::Test {
protected:
    // Builds the basic fixture and keeps the "Day Shoot" entry. Dereferencing the list assumes the
    // listing succeeds, and ASSERT_TRUE stops the test when no entry has that name.
    void SetUp() override {
        tlvtest::build_silverstack_file(
            home.path(), tlvtest::fixture_file(QStringLiteral("silverstack_basic.json")));
        const auto list = *getProjectList(0);
        for (const auto& e : list)
            if (e.name == QLatin1String("Day Shoot"))
                project = std::make_shared<Project>(e);
        ASSERT_TRUE(project);
    }
    // Gives the path of a file on a fixture volume, which lives under the home's Volumes folder.
    QString vol(const QString& rel) const { return home.file(QStringLiteral("Volumes/") + rel); }
    TempHome home;
    std::shared_ptr<Project> project;
};

} // namespace

TEST(SilverstackDiscovery, InstancesProjectsAndBadPropertyLists) {
    TempHome home;
    // With no support folder, the instance lookup fails with NOT_INSTALLED_ERROR. Once the folder
    // exists the lookup succeeds with an empty list, yet status_check stays false until an
    // instance exists.
    EXPECT_EQ(findSilverstackInstances().error(), NOT_INSTALLED_ERROR);
    EXPECT_FALSE(processes::silverstack::status_check());
    QDir().mkpath(pomfort(home));
    EXPECT_TRUE((*findSilverstackInstances()).isEmpty());
    EXPECT_FALSE(processes::silverstack::status_check());

    tlvtest::build_silverstack_file(
        home.path(), tlvtest::fixture_file(QStringLiteral("silverstack_basic.json")));
    QStringList names = (*findSilverstackInstances());
    // Sorted so the comparison does not depend on the order the folder listing returns.
    names.sort();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Silverstack"), QStringLiteral("Silverstack Lab.log")}));
    EXPECT_TRUE(processes::silverstack::status_check());

    // Binary and XML property lists; the id is the second field of the folder name.
    const auto list =
        *getProjectList((*findSilverstackInstances()).indexOf(QStringLiteral("Silverstack")));
    ASSERT_EQ(list.size(), 2);
    QMap<QString, ProjectEntry> by_name;
    for (const auto& e : list)
        by_name[e.name] = e;
    EXPECT_EQ(by_name[QStringLiteral("Day Shoot")].id, QStringLiteral("3FA2"));
    EXPECT_EQ(by_name[QStringLiteral("Day Shoot")].creationDate.toString(Qt::ISODate),
              QStringLiteral("2024-03-01T10:00:00Z"));
    EXPECT_EQ(by_name[QStringLiteral("Split Name")].id, QStringLiteral("AB"));

    Project split(by_name[QStringLiteral("Split Name")]);
    // The instance path ends in a slash, and the project path appends "Project-" and the id, here
    // "Project-AB".
    EXPECT_EQ(split.pathToInstance, pomfort(home) + QStringLiteral("/Silverstack/"));
    EXPECT_EQ(split.pathToProject, pomfort(home) + QStringLiteral("/Silverstack/Project-AB"));
    // Project-AB does not exist: every read reports the connection failure and creates nothing.
    EXPECT_EQ(split.fetchFolderStructure().error(), CONNECT_ERROR);
    EXPECT_EQ(split.fetchLibrary().error(), CONNECT_ERROR);
    EXPECT_EQ(split.getJobs().error(), CONNECT_ERROR);
    // The offload state returns the connection error as text, while MediaBinOffloaded answers
    // false rather than an error.
    EXPECT_EQ(split.MediaBinOffloadState(1), CONNECT_ERROR);
    EXPECT_FALSE(split.MediaBinOffloaded(1));
    EXPECT_EQ(split.GetHash(1, QStringLiteral("md5")), CONNECT_ERROR);
    // Failed fetches leave both caches empty. The project folder is still absent afterwards, so no
    // read opened it for writing.
    EXPECT_FALSE(split.FolderStructure.has_value());
    EXPECT_FALSE(split.Library.has_value());
    EXPECT_FALSE(QFileInfo::exists(split.pathToProject));

    // An instance index past the end yields no list.
    EXPECT_FALSE(getProjectList(7));
    // One project with a damaged or missing property list makes the whole listing fail, not just
    // that project's entry.
    for (const char* bad : {"damaged", "missing"}) {
        SCOPED_TRACE(bad);
        TempHome h2;
        tlvtest::build_silverstack(
            h2.path(),
            QByteArray(R"({"instances": [{"name": "Silverstack", "projects": [)"
                       R"({"id": "1", "name": "A"}, {"id": "2", "name": "B", "plist": ")") +
                bad + "\"}]}]}");
        EXPECT_FALSE(getProjectList(0));
    }
}

TEST_F(BasicProject, LibraryRecordsAreHandComputed) {
    ASSERT_TRUE(project->fetchLibrary().ok());
    const auto& lib = *project->Library;
    QStringList names;
    for (const auto& r : lib)
        names << r.name();
    // X001 has neither import nor sidecar; T001 sits in a trashed bin; A001C002 is listed twice.
    EXPECT_EQ(names, (QStringList{"A001C001", "A001C002", "A001C003", "A002_C003_0420XY_001",
                                  "A002_C003_0420XY_002", "A002_C004_0420AB_001", "B001_seq",
                                  "S001", "S002"}));
    // Library records are looked up by their primary key.
    const auto* c1 = project->getClipFromLibrary(1);
    const auto* c2 = project->getClipFromLibrary(2);
    const auto* c3 = project->getClipFromLibrary(3);
    ASSERT_TRUE(c1 && c2 && c3);
    EXPECT_EQ((*c1)["shootingdate"], QVariant(QStringLiteral("2001-01-01")));
    EXPECT_EQ((*c2)["shootingdate"], QVariant(QStringLiteral("2000-12-31")));
    EXPECT_FALSE((*c3)["shootingdate"].isValid());
    // With a sensor rate present, a 1/50 s shutter gives a 180° shutter angle.
    EXPECT_EQ((*c1)["shutterspeed"], QVariant(QStringLiteral("1/50s")));
    EXPECT_DOUBLE_EQ((*c1)["shutterangle"].toDouble(), 180.0);
    EXPECT_EQ((*c2)["shutterspeed"], QVariant(QStringLiteral("1/47s")));
    EXPECT_FALSE((*c2)["shutterangle"].isValid()); // no sensor rate
    // Same shutter and shooting day as clip 1 at another sensor rate: values are not carried over.
    const auto* c4 = project->getClipFromLibrary(4);
    ASSERT_TRUE(c4);
    EXPECT_EQ((*c4)["shootingdate"], QVariant(QStringLiteral("2001-01-01")));
    EXPECT_EQ((*c4)["shutterspeed"], QVariant(QStringLiteral("1/50s")));
    // The shutter angle depends on the sensor rate, so clip 4 gets 360° from the same 1/50 s that
    // gives clip 1 180°.
    EXPECT_DOUBLE_EQ((*c4)["shutterangle"].toDouble(), 360.0);
    EXPECT_EQ((*c1)["flag"].toLongLong(), 1);
    EXPECT_EQ((*c1)["comment"].toString(), QStringLiteral("circled"));
    EXPECT_EQ((*c1)["unit"].toString(), QStringLiteral("Main Unit"));
    EXPECT_EQ((*c1)["day"].toString(), QStringLiteral("DAY 01"));
    // The "additional" value is kept as raw bytes, including a byte above 0x7f.
    EXPECT_EQ((*c1)["additional"].toByteArray(), QByteArray("\x01\x02\xfa", 3));
    // No user row: 0 and empty text; a user row with a null flag keeps the null.
    EXPECT_EQ((*c2)["flag"].toLongLong(), 0);
    EXPECT_EQ((*c2)["comment"], QVariant(QString()));
    // Clip 3's user row has a null flag, which stays null instead of becoming 0.
    EXPECT_TRUE((*c3)["flag"].isNull());
    EXPECT_EQ((*c2)["unit"], QVariant(QString()));
    // Only the text "1" marks a sidecar.
    EXPECT_TRUE((*project->getClipFromLibrary(8))["is_sidecar"].toBool());
    EXPECT_FALSE((*project->getClipFromLibrary(9))["is_sidecar"].toBool());
    // An unknown key gives a null pointer rather than an empty record.
    EXPECT_EQ(project->getClipFromLibrary(99), nullptr);
    // Pins the number of record keys, so adding or removing a key must update this count.
    EXPECT_EQ(LibraryRecord::KEYS.size(), 41u);
}

TEST_F(BasicProject, TreeFolderListAndLookup) {
    ASSERT_TRUE(project->fetchFolderStructure().ok());
    const auto& tree = *project->FolderStructure;
    // The basic fixture has two top-level folders, "Day 1" and "Day 2".
    ASSERT_EQ(tree.size(), 2u);
    const auto& day1 = tree[0];
    EXPECT_EQ(day1.name.toString(), QStringLiteral("Day 1"));
    ASSERT_TRUE(day1.subFolders);
    // Equal sort indexes keep database order; an empty folder has an empty list, a bin none.
    EXPECT_EQ((*day1.subFolders)[0].name.toString(), QStringLiteral("A001"));
    EXPECT_EQ((*day1.subFolders)[1].name.toString(), QStringLiteral("A002"));
    // A bin (A001) has no sub-folder list at all. The empty folder at index 2 has a list with
    // nothing in it.
    EXPECT_FALSE((*day1.subFolders)[0].subFolders.has_value());
    EXPECT_EQ((*day1.subFolders)[0].type, QStringLiteral("bin"));
    ASSERT_TRUE((*day1.subFolders)[2].subFolders.has_value());
    EXPECT_TRUE((*day1.subFolders)[2].subFolders->empty());
    // A trashed bin stays in the tree.
    EXPECT_EQ((*tree[1].subFolders)[1].name.toString(), QStringLiteral("Trashed"));

    // The folder list joins names with "/" and holds folders only. Bins such as A001, A002 and the
    // trashed one never appear in it.
    const auto list = processes::silverstack::get_folder_list(project);
    ASSERT_TRUE(list);
    QStringList paths;
    for (const auto& e : *list)
        paths << e.name;
    EXPECT_EQ(paths,
              (QStringList{"Day 1", "Day 1/Empty", "Day 2", "Day 2/Sub", "Day 2/Sub/Deeper"}));
    // Finds a node by primary key at any depth. Key 0 and an unknown key both give nothing.
    const auto deep = processes::silverstack::get_folder(project, 9); // B001, three levels down
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->name.toString(), QStringLiteral("B001"));
    EXPECT_FALSE(processes::silverstack::get_folder(project, 0));
    EXPECT_FALSE(processes::silverstack::get_folder(project, 4242));
}

TEST(SilverstackTree, EmptyTreesAndTopLevelBins) {
    // tree_empty is the expected emptiness of FolderStructure, and list_none means get_folder_list
    // fails instead of returning a list.
    struct Case {
        const char* project;
        bool tree_empty;
        bool list_none;
    } cases[] = {
        {R"({"id": "1", "name": "P", "root": false, "tree": [{"bin": "A"}]})", true, true},
        {R"({"id": "1", "name": "P", "root": "trashed", "tree": [{"bin": "A"}]})", true, true},
        {R"({"id": "1", "name": "P", "tree": []})", true, true},
        {R"({"id": "1", "name": "P", "tree": [{"bin": "A"}, {"bin": "B"}]})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        TempHome home;
        tlvtest::build_silverstack(
            home.path(), QByteArray(R"({"instances": [{"name": "Silverstack", "projects": [)") +
                             c.project + "]}]}");
        auto p = std::make_shared<Project>(getProjectList(0)->first());
        ASSERT_TRUE(p->fetchFolderStructure().ok());
        EXPECT_EQ(p->FolderStructure->empty(), c.tree_empty);
        const auto list = processes::silverstack::get_folder_list(p);
        EXPECT_EQ(!list.ok(), c.list_none);
        if (list) {
            EXPECT_TRUE(list->isEmpty());
        }
    }
}

TEST_F(BasicProject, BestPathsPreferredVolumeAndSequences) {
    ASSERT_TRUE(project->fetchLibrary().ok());
    // With no preferred volume set, the RAID copy of clip 1 is chosen.
    EXPECT_EQ(project->getCurrentBestClip(1), vol("RAID/Day1/A001/A001C001.mov"));
    project->setPreferredVolume(QStringLiteral("/Volumes/SHUTTLE_02"));
    EXPECT_EQ(project->getCurrentBestClip(1), vol("SHUTTLE_02/A001/A001C001.mov"));
    project->setPreferredVolume(QStringLiteral("/Volumes/SHUTTLE_02"));
    // The preferred copy is not there: the next copy that exists.
    EXPECT_EQ(project->getCurrentBestClip(2), vol("RAID/Day1/A001/A001C002.mov"));
    // Once the preferred copy is deleted, clip 1 falls back to its RAID copy.
    QFile::remove(vol("SHUTTLE_02/A001/A001C001.mov"));
    EXPECT_EQ(project->getCurrentBestClip(1), vol("RAID/Day1/A001/A001C001.mov"));
    // Unknown volume left out; the offline copy only without the disk test.
    EXPECT_FALSE(project->getCurrentBestClip(3));
    // Passing false skips the disk test, so clip 3's single copy on OLD is returned although it is
    // offline.
    EXPECT_EQ(project->getCurrentBestClip(3, false), vol("OLD/A001/A001C003.mov"));
    EXPECT_EQ(project->fetchFiles(3)->size(), 1);
    // A frame sequence resolves to its folder.
    EXPECT_EQ(project->getCurrentBestClip(7), vol("RAID/Day2/B001/seq"));
    // With the sequence folder gone, the online lookup finds nothing. The offline lookup still
    // gives the folder path.
    QDir(vol("RAID/Day2/B001/seq")).removeRecursively();
    EXPECT_FALSE(project->getCurrentBestClip(7));
    EXPECT_EQ(project->getCurrentBestClip(7, false), vol("RAID/Day2/B001/seq"));

    // The batch form answers as the single one does, unknown clips included.
    const QList<qint64> keys{1, 2, 3, 7, 99};
    // Both modes are compared key by key. The batch keeps one slot per key, so unknown key 99
    // still occupies its place.
    for (const bool online : {true, false}) {
        const auto batch = project->getCurrentBestClips(keys, online);
        ASSERT_EQ(batch.size(), size_t(keys.size()));
        for (qsizetype i = 0; i < keys.size(); ++i)
            EXPECT_EQ(batch[size_t(i)], project->getCurrentBestClip(keys[i], online)) << keys[i];
    }

    // Clip 1 has two file rows. The relative path keeps its leading slash and is joined to the
    // volume's mount.
    const auto files = *project->fetchFiles(1);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].volumeLabel.toString(), QStringLiteral("RAID"));
    EXPECT_EQ(files[0].relativePath.toString(), QStringLiteral("/Day1/A001/A001C001.mov"));
    EXPECT_EQ(files[1].volumePlaybackPriority.toLongLong(), 5);
}

TEST_F(BasicProject, BinItemsRedMirrorsAndLimit) {
    TreeNode a001, a002;
    a001.PK = 3;
    a002.PK = 4;
    // FetchBinItems needs fetchLibrary first; before it, a bin gives an empty list rather than an
    // error.
    EXPECT_TRUE(project->FetchBinItems(a001)->isEmpty()); // library not loaded
    ASSERT_TRUE(project->fetchLibrary().ok());
    // Bins are looked up by primary key alone. A001 holds clips 1 to 3, and A002 holds clips 4 to
    // 6.
    EXPECT_EQ(*project->FetchBinItemsPK(a001), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(*project->FetchBinItemsPK(a002), (QList<qint64>{4, 5, 6})); // null owner ignored
    // Captures console output, so the ingest and skip messages can be compared line by line.
    ConsoleCapture cap;
    const QString first = vol("RAID/Day1/A002/A002_C003_0420XY.RDM/A002_C003_0420XY_001.R3D");
    const QString mirror = vol("RAID/Day1/A002/A002_C003_0420XY.RDM/A002_C003_0420XY_002.R3D");
    const QString other = vol("RAID/Day1/A002/A002_C004_0420AB.RDM/A002_C004_0420AB_001.R3D");
    // Segments _001 and _002 belong to the same R3D clip A002_C003_0420XY. Only the first is
    // ingested and the second is skipped as a mirror, while the other clip's first segment is
    // kept.
    EXPECT_EQ(*project->FetchBinItems(a002), (QStringList{first, other}));
    EXPECT_EQ(cap.out(), (QList<QByteArray>{"Ingesting R3D file: " + first.toUtf8(),
                                            "Skipping R3D mirror: " + mirror.toUtf8(),
                                            "Ingesting R3D file: " + other.toUtf8()}));
    // A limit of 1 returns only the first clip's path.
    EXPECT_EQ(*project->FetchBinItems(a001, 1), QStringList{vol("RAID/Day1/A001/A001C001.mov")});
    // Clip 3 has no copy on a mounted volume and is passed over.
    EXPECT_EQ(project->FetchBinItems(a001)->size(), 2);
}

// The online check of a bin answers as stat would, also for links and for folders that are gone.
TEST_F(BasicProject, BinItemsOnlineCheckAgreesWithStat) {
    ASSERT_TRUE(project->fetchLibrary().ok());
    TreeNode a001;
    a001.PK = 3;
    // The shuttle copy is preferred whenever the check finds it online.
    project->setPreferredVolume(QStringLiteral("/Volumes/SHUTTLE_02"));
    const QString shuttle1 = vol("SHUTTLE_02/A001/A001C001.mov");
    const QString raid1 = vol("RAID/Day1/A001/A001C001.mov");
    const QString raid2 = vol("RAID/Day1/A001/A001C002.mov");
    EXPECT_EQ(*project->FetchBinItems(a001), (QStringList{shuttle1, raid2}));
    ASSERT_TRUE(QFile::remove(shuttle1));
    // A link to a missing file counts as offline, as stat would report, so clip 1 falls back to
    // RAID.
    ASSERT_TRUE(QFile::link(vol("nowhere.mov"), shuttle1));
    EXPECT_EQ(*project->FetchBinItems(a001), (QStringList{raid1, raid2}));
    ASSERT_TRUE(QFile::remove(shuttle1));
    // A link to an existing file counts as online. The link's own path is returned, not its
    // target.
    ASSERT_TRUE(QFile::link(raid1, shuttle1));
    EXPECT_EQ(*project->FetchBinItems(a001), (QStringList{shuttle1, raid2}));
    // With the shuttle folder gone and clip 2's only copy deleted, clip 2 drops out and clip 1 is
    // found on RAID.
    ASSERT_TRUE(QDir(vol("SHUTTLE_02")).removeRecursively());
    ASSERT_TRUE(QFile::remove(raid2));
    EXPECT_EQ(*project->FetchBinItems(a001), QStringList{raid1});
}

TEST_F(BasicProject, OffloadStatesJobsCuesAndChecksums) {
    struct {
        qint64 bin;
        const char* state;
        bool offloaded;
    } states[] = {{3, "finishedSuccessfully", true},
                  {4, "started", false},
                  {9, "neverOffloaded", true},
                  {10, "interrupted", false},
                  {4242, "neverOffloaded", true}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.bin);
        EXPECT_EQ(project->MediaBinOffloadState(s.bin), QString::fromLatin1(s.state));
        EXPECT_EQ(project->MediaBinOffloaded(s.bin), s.offloaded);
    }
    const auto jobs = *project->getJobs();
    ASSERT_EQ(jobs.size(), 4);
    // The third job is named "Render Day 1" and sits in the "rendering" queue.
    EXPECT_EQ(jobs[2].name.toString(), QStringLiteral("Render Day 1"));
    EXPECT_EQ(jobs[2].jobquename.toString(), QStringLiteral("rendering"));
    EXPECT_EQ(jobs[3].state, QString()); // null state reads as empty text

    QStringList types;
    // Cue points of clip 1 keep their fixture order, with repeated types listed each time.
    const auto cues = project->FetchCuePoints(1);
    for (const auto& c : *cues)
        types << c.type;
    EXPECT_EQ(types, (QStringList{"Mark", "Corrupt frame", "Mark", "Exposure"}));

    struct {
        const char* method;
        const char* result;
    } hashes[] = {{"xxh", "ab12cd34"},
                  {"xxhash64", "ab12cd34"},
                  {"XXH64", "No checksum found for 'XXH64' method"},
                  {"md5", "No checksum found for 'md5' method"}, // empty text does not count
                  {"sha1", "No checksum found for 'sha1' method"}};
    for (const auto& h : hashes) {
        SCOPED_TRACE(h.method);
        EXPECT_EQ(project->GetHash(1, QString::fromLatin1(h.method)),
                  QString::fromLatin1(h.result));
    }
    // Clip 2 has no xxh checksum, so the same message comes back.
    EXPECT_EQ(project->GetHash(2, QStringLiteral("xxh")),
              QStringLiteral("No checksum found for 'xxh' method"));
}

TEST_F(BasicProject, VolumesByPriorityThenOnline) {
    ASSERT_TRUE(project->fetchVolumes().ok());
    QStringList labels;
    for (const auto& v : *project->Volumes)
        labels << v.label.toString();
    // Volumes are ordered RAID, OLD, SHUTTLE_02, by playback priority first and then online state.
    EXPECT_EQ(labels, (QStringList{"RAID", "OLD", "SHUTTLE_02"}));
    EXPECT_EQ((*project->Volumes)[0].freeSpace.toLongLong(), 111);
    EXPECT_EQ((*project->Volumes)[0].totalSize.toLongLong(), 999);
    // getVolume's outer result is the query outcome and the inner one the volume. A missing id 99
    // is a successful query with no volume.
    const auto v = *project->getVolume(2);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->label.toString(), QStringLiteral("SHUTTLE_02"));
    EXPECT_FALSE(*project->getVolume(99));
}

TEST(SilverstackBadDatabase, NotSqliteMissingTablesAndMissingFile) {
    struct {
        const char* kind;
        // The "missing" case leaves the error text empty, so the connection-failure branch is
        // taken.
        const char* error; // empty: the connection failure text
    } cases[] = {
        {"not-sqlite", "file is not a database"}, {"no-tables", "no such table"}, {"missing", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempHome home;
        tlvtest::build_silverstack(
            home.path(), QByteArray(R"({"instances": [{"name": "Silverstack", "projects": [)"
                                    R"({"id": "1", "name": "P", "database": ")") +
                             c.kind + "\"}]}]}");
        Project p(getProjectList(0)->first());
        // A missing database file gives CONNECT_ERROR and is not created by the attempt.
        if (*c.error == 0) {
            EXPECT_EQ(p.fetchLibrary().error(), CONNECT_ERROR);
            EXPECT_FALSE(QFile::exists(p.database_path()));
            continue;
        }
        try {
            // For an unreadable database or one without tables, the fetch throws DatabaseError,
            // and its text includes SQLite's message.
            p.fetchFolderStructure();
            FAIL() << "no error";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
        }
        EXPECT_THROW(p.fetchLibrary(), DatabaseError);
    }
}

TEST(SilverstackBadDatabase, LockedDatabaseWaitsThenFails) {
    TempHome home;
    tlvtest::build_silverstack(
        home.path(),
        R"({"instances": [{"name": "Silverstack", "projects": [{"id": "1", "name": "P", "tree": [{"bin": "A"}]}]}]})");
    Project p(getProjectList(0)->first());
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(p.database_path().toUtf8().constData(), &writer), SQLITE_OK);
    // A second connection holds an exclusive transaction, so every read by the project is blocked.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(p.fetchFolderStructure(), DatabaseError);
    // The fetch waits out the busy time-out, at least 4.5 s, before throwing.
    EXPECT_GE(t.elapsed(), 4500); // the busy time-out
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // Once the lock is released the same project reads normally, so a failed fetch does not spoil
    // it.
    EXPECT_TRUE(p.fetchFolderStructure().ok());
}

// The project keeps its connection and its prepared statements between reads: none of them may
// hold a lock that stops Silverstack writing, nor a view of the database from before its write.
TEST_F(BasicProject, ReadsHoldNoLockAndSeeLaterWrites) {
    ASSERT_TRUE(project->fetchLibrary().ok());
    TreeNode a001;
    a001.PK = 3;
    // A limit of 1 leaves the bin query's statement before its last row. That is the state that
    // must not keep a read lock.
    ASSERT_TRUE(project->FetchBinItems(a001, 1).ok()); // left before its last row
    ASSERT_TRUE(project->fetchFolderStructure().ok());
    EXPECT_FALSE(project->GetHash(1, QStringLiteral("xxh")).isEmpty());
    EXPECT_TRUE(project->getCurrentBestClip(1, false));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(project->database_path().toUtf8().constData(), &writer), SQLITE_OK);
    // With a zero busy time-out, any lock held by the project would make this write fail at once
    // instead of waiting.
    sqlite3_busy_timeout(writer, 0);
    EXPECT_EQ(sqlite3_exec(writer,
                           "BEGIN EXCLUSIVE; UPDATE ZRESOURCEOWNER SET ZNAME = 'A001C001_v2' "
                           "WHERE Z_PK = 1; COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
    sqlite3_close(writer);
    // Refetching must show the new name of clip 1, not a snapshot from before the write.
    ASSERT_TRUE(project->fetchLibrary().ok());
    EXPECT_EQ(project->getClipFromLibrary(1)->name(), QStringLiteral("A001C001_v2"));
    EXPECT_EQ(project->getClipFromLibrary(2)->name(), QStringLiteral("A001C002"));
}

TEST(SilverstackUri, SpecialCharactersCannotAddParameters) {
    // Space, "#", "?" and "%" are percent-encoded to %20, %23, %3F and %25. A path therefore
    // cannot end the file part or add parameters, and "?mode=ro" is the only query.
    EXPECT_EQ(readonly_uri(QStringLiteral("/a b/c#d?mode=rwc%")),
              QByteArray("file:/a%20b/c%23d%3Fmode=rwc%25?mode=ro"));
}

// Values of a damaged or foreign database: each gives a defined answer, never undefined behaviour.
TEST(SilverstackOddValues, ClampedAndChecked) {
    TempHome home;
    tlvtest::build_silverstack(home.path(), R"({"instances": [{"name": "Silverstack", "projects": [
        {"id": "1", "name": "Odd", "created": "2000-06-15T12:00:00.250000+00:00", "plist": "binary",
         "volumes": [{"label": "RAID", "mount": "{home}/Volumes/RAID", "priority": 10}],
         "tree": [{"bin": "B", "clips": [
           {"name": "C1", "shootingdate": 1e17, "shutter": 1e-19, "sensorfps": 25},
           {"name": "C2", "shootingdate": -1e19, "shutter": -1e-19,
            "files": [{"volume": "RAID", "path": "/C2.mov"}]},
           {"name": "C3", "shootingdate": 1e300, "shutter": 1e-300,
            "files": [{"volume": "RAID", "path": "/C3.mov"}]}]}]},
        {"id": "2", "name": "Early", "created": "2000-12-31T23:59:59.750000+00:00"}]}]})");
    QMap<QString, ProjectEntry> by_name;
    for (const auto& e : *getProjectList(0))
        by_name[e.name] = e;
    ASSERT_EQ(by_name.size(), 2);
    // Dates before 2001 keep the sign of their fraction.
    EXPECT_EQ(by_name[QStringLiteral("Odd")].creationDate.toString(Qt::ISODateWithMs),
              QStringLiteral("2000-06-15T12:00:00.250Z"));
    EXPECT_EQ(by_name[QStringLiteral("Early")].creationDate.toString(Qt::ISODateWithMs),
              QStringLiteral("2000-12-31T23:59:59.750Z"));

    Project odd(by_name[QStringLiteral("Odd")]);
    ASSERT_TRUE(odd.fetchLibrary().ok());
    // Extreme shooting dates (±1e17, 1e19, 1e300) and tiny or negative shutters give no value
    // instead of an overflowed date or speed.
    for (qint64 pk : {1, 2, 3}) {
        SCOPED_TRACE(pk);
        const auto* c = odd.getClipFromLibrary(pk);
        ASSERT_TRUE(c);
        EXPECT_FALSE((*c)["shootingdate"].isValid())
            << (*c)["shootingdate"].toString().toStdString();
        EXPECT_FALSE((*c)["shutterspeed"].isValid())
            << (*c)["shutterspeed"].toString().toStdString();
    }

    // A limit counts every clip: the first clip has no file, the limit of none gives none.
    TreeNode bin;
    bin.PK = 2;
    // The bin holds C1, C2 and C3. With no limit, fileless C1 is left out and two paths remain.
    ASSERT_EQ(*odd.FetchBinItemsPK(bin), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(odd.FetchBinItems(bin)->size(), 2);
    // A limit of 0 gives an empty list, and a limit of 1 gives a single path.
    EXPECT_TRUE(odd.FetchBinItems(bin, 0)->isEmpty());
    EXPECT_EQ(odd.FetchBinItems(bin, 1)->size(), 1);
}

// Clips are told apart by whole names: a clip's own files match it, a clip whose name
// merely goes on (CLIP_10 after CLIP_1) does not.
TEST(ClipNames, WholeNamesOnly) {
    struct Row {
        const char* name;
        const char* clip;
        bool match;
    };
    // A clip name matches a file name followed by an extension, a segment, a frame range or "
    // (2)". It does not match when the name only continues, with different case, or against an
    // empty clip name.
    const Row rows[] = {
        {"A001C003.mov", "A001C003", true},
        {"A001C003", "A001C003", true},
        {"A001C003_230512_R1AB.0086400.arx", "A001C003_230512_R1AB", true},
        {"A001C003_230512_R1AB", "A001C003", true},
        {"A001C003_23_R1AB", "A001C003", false},
        {"A001C001_001.R3D", "A001C001", true},
        {"A001C003_[000001-000100].dng", "A001C003", true},
        {"A001C003[0086400-0086500].ari", "A001C003", true},
        {"A001C003 (2).mov", "A001C003", true},
        {"CLIP_10", "CLIP_1", false},
        {"CLIP_10.mov", "CLIP_1", false},
        {"SC1_T10.mov", "SC1_T1", false},
        {"CLIP_1.mov", "CLIP", false},
        {"N001C002.mov", "", false},
        {"a001c003.mov", "A001C003", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(processes::silverstack::names_clip(QString::fromUtf8(r.name),
                                                     QString::fromUtf8(r.clip)),
                  r.match)
            << r.name << " / " << r.clip;
    // same_clip pairs a clip with its _001 segment but keeps CLIP_1 apart from CLIP_10.
    EXPECT_TRUE(processes::silverstack::same_clip(QStringLiteral("A001C003"),
                                                  QStringLiteral("A001C003_001")));
    EXPECT_FALSE(
        processes::silverstack::same_clip(QStringLiteral("CLIP_1"), QStringLiteral("CLIP_10")));
}

TEST(ClipNames, HoldsItemByOwnNameOrFolder) {
    using processes::silverstack::holds_item;
    // holds_item compares the path's last part, file or folder (trailing slash included), against
    // the present clip names.
    const QStringList present{QStringLiteral("CLIP_1"), QStringLiteral("A001C003_230512_R1AB")};
    EXPECT_TRUE(holds_item(present, QStringLiteral("/v/DAY 01/CLIP_1.mov")));
    EXPECT_FALSE(holds_item(present, QStringLiteral("/v/DAY 01/CLIP_10.mov")));
    EXPECT_TRUE(holds_item(present, QStringLiteral("/v/A001C003_230512_R1AB/")));
    EXPECT_TRUE(holds_item(
        present, QStringLiteral("/v/A001C003_230512_R1AB/A001C003_230512_R1AB.0086400.arx")));
    // Frames named by number only cut to an empty clip name, which holds nothing.
    EXPECT_FALSE(holds_item({QString()}, QStringLiteral("/v/DAY 01/N001C002.mov")));
}
