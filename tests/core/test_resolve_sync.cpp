// The library sync into the editing application, against the simulator process and a
// generated Silverstack project: folders, imports, metadata, flags, markers, and the
// application going away at any call.

#include "../fixtures/silverstack_fixture.h"
#include "processes/resolve.h"
#include "sim_process.h"
#include "test_support.h"
#include "tilo/constants.h"

#include <QDeadlineTimer>
#include <QDir>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace rs = processes::resolve;
namespace ssa = SilverstackAccess;

namespace {

using tlvtest::g_sim;
// AddGlobalTestEnvironment takes ownership of the environment; the pointer is kept only so the
// registration runs during static initialisation, before any test starts.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimEnvironment);

// The application's state each fixture test starts from: one project whose pool holds Source/DAY
// 01 230512/A001 with A001C002 already present under an old path and flagged Green, and a timeline
// whose first video track holds A001C001 and a clip the library does not know. The tests below
// check that A001C002 is not imported again, that its Green flag is cleared, and that markers go
// to the timeline item.
const json kResolve = json::parse(R"({
  "speed": 0,
  "resolve": {
    "current_project": "Feature DAY 01",
    "projects": [
      {"name": "Feature DAY 01",
       "media_pool": {"name": "Master", "folders": [
         {"name": "Source", "folders": [
           {"name": "DAY 01 230512", "folders": [
             {"name": "A001", "clips": [
               {"name": "A001C002_230512_R1AB.mov", "path": "/old/A001C002_230512_R1AB.mov",
                "flags": ["Green"]}]}]}]}]},
       "timelines": [{"name": "Assembly", "video_tracks": [
         [{"name": "A001C001_230512_R1AB.mov"}, {"name": "Unknown.mov"}]]}]}
    ]
  }
})");

// The dump with its members in the order the simulator keeps them.
ojson dump() {
    // Parsed as ordered_json, whose equality compares members in sequence, so comparing a clip's
    // metadata with an ordered literal also checks the field order.
    return ojson::parse(g_sim->ctl({"dump"}).toStdString());
}

// Walks the path one folder name at a time from f; an empty path returns f itself. If two
// sub-folders share a name the later one wins, and a missing name gives a null value, whose
// members then read as null too.
ojson folder(const ojson& f, const QStringList& path) {
    ojson cur = f;
    for (const QString& name : path) {
        ojson next;
        // cur is a copy, so indexing a folder with no folders member adds a null one, which
        // iterates as empty instead of throwing.
        for (const auto& sub : cur["folders"])
            if (sub["name"] == name.toStdString())
                next = sub;
        if (next.is_null())
            return {};
        cur = next;
    }
    return cur;
}

// Every element needs a string name; get throws a type error otherwise, which fails the test.
QStringList names(const ojson& list) {
    QStringList out;
    for (const auto& e : list)
        out << QString::fromStdString(e["name"].get<std::string>());
    return out;
}

// The first clip of that name, or null when none matches; callers rely on a null result reporting
// empty for its metadata and markers.
ojson clip(const ojson& f, const std::string& name) {
    for (const auto& c : f["clips"])
        if (c["name"] == name)
            return c;
    return {};
}

class ResolveSync : public ::testing::Test {
protected:
    // The library file is built under the temporary home before anything reads it, and the
    // simulator is seeded before status_check and before the project handles are made, so both
    // handles see this test's state.
    void SetUp() override {
        tlvtest::build_silverstack_file(
            home.path(), tlvtest::fixture_file(QStringLiteral("silverstack_resolve.json")));
        const QString seq =
            home.file(QStringLiteral("Volumes/MASTER/DAY 01 230512/A001/A001C003_230512_R1AB"));
        // Writes frames 86400 to 86402 with seven-digit padding, for example
        // A001C003_230512_R1AB.0086400.ari; the sync is expected to bring them in as the single
        // clip A001C003_230512_R1AB.[0086400-0086402].ari.
        for (int f = 86400; f < 86403; ++f)
            tlvtest::write_file(
                seq +
                    QStringLiteral("/A001C003_230512_R1AB.%1.ari").arg(f, 7, 10, QLatin1Char('0')),
                "frame");
        // A sound report beside the sound files is never imported with the roll.
        tlvtest::write_file(media(QStringLiteral("DAY 01 230512/230512.AAD/SoundReport.txt")),
                            "report");
        g_sim->seed(kResolve);
        ASSERT_TRUE(rs::status_check());
        resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
        silverstack = std::make_shared<ssa::Project>(ssa::getProjectList(0)->first());
        // Library file paths are then looked for under the temporary home's Volumes/MASTER, the
        // same root media() builds on.
        silverstack->setPreferredVolume(home.file(QStringLiteral("Volumes/MASTER")));
    }
    // Absolute path of a file below the preferred volume, as the status and error lines print it.
    QString media(const QString& rel) const {
        return home.file(QStringLiteral("Volumes/MASTER/") + rel);
    }

    // Declared first, so it is constructed before the two project handles and destroyed after
    // them.
    tlvtest::TempHome home;
    rs::ResolvePtr resolve;
    rs::SilverstackPtr silverstack;
};

} // namespace

TEST(ResolveDates, GetDate) {
    // Each name is either dated or not; the cases mix the separators -, _ and /, two- and
    // four-digit years, and names with letters or other digits around the date.
    const struct {
        const char* name;
        bool dated;
    } cases[] = {
        {"DAY 01 230512", true},   {"12/05/23", true},       {"12-05-2023", true},
        {"12_05_23", true},        {"Shoot_20230512", true}, {"2023-05-12", true},
        {"2023_05_12 unit", true}, {"A001_230512", true}, // no word boundaries
        {"230512.AAD", false},     {"AAD 230512", false},    {"DAY 01", false},
        {"12345", false},          {"2023-5-12", false},     {"", false},
    };
    for (const auto& c : cases) {
        const auto got = rs::_get_date(QString::fromUtf8(c.name));
        EXPECT_EQ(got.has_value(), c.dated) << c.name;
        if (got) {
            // A dated name comes back whole, not as the date alone.
            EXPECT_EQ(*got, QString::fromUtf8(c.name));
        }
    }
}

TEST(ResolveMetadata, MapOfRecords) {
    // Builds a record holding only the given fields; every other field stays an empty QVariant,
    // which the map writes as an empty string.
    auto record = [](std::initializer_list<std::pair<const char*, QVariant>> values) {
        ssa::LibraryRecord r;
        for (const auto& [k, v] : values)
            r.values[ssa::LibraryRecord::index_of(k)] = v;
        return r;
    };
    const auto full = record({{"name", "A001C003_230512_R1AB"},
                              {"tstop", "2.8"},
                              {"fstop", "2.0"},
                              {"focusdistance", 2.5},
                              {"focallength", 35.0},
                              {"sensorfps", 25.0},
                              {"shutterangle", 180.0},
                              {"shutterspeed", "1/50s"},
                              {"flag", 1}});
    // The second argument supplies the Shoot Day; the cases below pass nullopt and expect it
    // empty.
    const ojson m = rs::metadata_map(full, QStringLiteral("DAY 01 230512"));
    // Every field, in the order the application receives them.
    const std::vector<std::string> order = {"Scene",
                                            "Shot",
                                            "Take",
                                            "Day / Night",
                                            "Shoot Day",
                                            "Date Recorded",
                                            "Camera #",
                                            "Roll Card #",
                                            "Reel Number",
                                            "Clip Number",
                                            "Episode #",
                                            "Camera FPS",
                                            "Shutter Angle",
                                            "Shutter Speed",
                                            "Lens Type",
                                            "Lens Number",
                                            "Camera Aperture Type",
                                            "Camera Aperture",
                                            "Focal Point (mm)",
                                            "Distance",
                                            "Filter",
                                            "ND Filter",
                                            "Camera Tilt Angle",
                                            "Camera Roll Angle",
                                            "Camera Position",
                                            "Comments",
                                            "Unit Name",
                                            "Good Take"};
    std::vector<std::string> keys;
    // Iterating an ordered_json yields keys in insertion order, so this reads back the order in
    // which metadata_map built the map.
    for (auto it = m.begin(); it != m.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, order);
    // With both a T-stop of 2.8 and an f-stop of 2.0 present, the T-stop is the one written.
    EXPECT_EQ(m["Camera Aperture Type"], "T-Stop");
    EXPECT_EQ(m["Camera Aperture"], "2.8");
    // A focus distance of 2.5 becomes 2500 in Focal Point (mm) and 8.2 ft in Distance, as 2.5 m is
    // about 8.20 ft.
    EXPECT_EQ(m["Focal Point (mm)"], "2500");
    EXPECT_EQ(m["Distance"], "8.2 ft");
    // The focal length of 35.0 is written as the lens number, with one decimal and a mm suffix.
    EXPECT_EQ(m["Lens Number"], "35.0 mm");
    // Reel, clip and camera are split out of the name A001C003_230512_R1AB as A001, C003 and A;
    // the record sets no camera field.
    EXPECT_EQ(m["Reel Number"], "A001");
    EXPECT_EQ(m["Clip Number"], "C003");
    EXPECT_EQ(m["Camera #"], "A");
    EXPECT_EQ(m["Camera FPS"], "25.0");
    EXPECT_EQ(m["Shutter Angle"], "180.0");
    EXPECT_EQ(m["Shoot Day"], "DAY 01 230512");
    // A flag of 1 gives Good Take 1; the records below set no flag and expect 0.
    EXPECT_EQ(m["Good Take"], "1");
    EXPECT_EQ(m["Scene"], ""); // a value the library does not hold is written empty

    // Derived values from other records: (name, tape, camera, fstop, focus, focal) -> fields.
    const struct {
        const char* name;
        const char* tape;
        const char* camera;
        QVariant fstop, tstop, focus, focal;
        const char *reel, *clip, *cam, *type, *aperture, *mm, *ft, *lens;
    } cases[] = {
        {"B_12C004", "", "Bcam", QVariant(4.0), QVariant(), QVariant(0.0), QVariant(), "B_12",
         "C004", "Bcam", "F-Stop", "4.0", "", "", ""},
        {"clip7", "R2-015", "", QVariant(), QVariant(0.0), QVariant(3.048), QVariant(24.56),
         "clip7", "l", "clip", "", "", "3048", "10.0 ft", "24.6 mm"},
        {"0042_take", "TAPE9", "", QVariant(), QVariant(), QVariant(), QVariant(0.0), "TAPE9", "",
         "", "", "", "", "", ""},
        {"ABC", "", "", QVariant(), QVariant(), QVariant(1.0), QVariant(), "", "B", "ABC", "", "",
         "1000", "3.28 ft", ""},
    };
    for (const auto& c : cases) {
        // Each record carries only these seven fields, so the flag and the shoot day take their
        // empty defaults here.
        const ojson d = rs::metadata_map(record({{"name", c.name},
                                                 {"tape", c.tape},
                                                 {"camera", c.camera},
                                                 {"fstop", c.fstop},
                                                 {"tstop", c.tstop},
                                                 {"focusdistance", c.focus},
                                                 {"focallength", c.focal}}),
                                         std::nullopt);
        EXPECT_EQ(d["Reel Number"], c.reel) << c.name;
        EXPECT_EQ(d["Clip Number"], c.clip) << c.name;
        EXPECT_EQ(d["Camera #"], c.cam) << c.name;
        EXPECT_EQ(d["Camera Aperture Type"], c.type) << c.name;
        EXPECT_EQ(d["Camera Aperture"], c.aperture) << c.name;
        EXPECT_EQ(d["Focal Point (mm)"], c.mm) << c.name;
        EXPECT_EQ(d["Distance"], c.ft) << c.name;
        EXPECT_EQ(d["Lens Number"], c.lens) << c.name;
        EXPECT_EQ(d["Good Take"], "0") << c.name;
        EXPECT_EQ(d["Shoot Day"], "") << c.name;
    }
}

TEST_F(ResolveSync, MirrorsImportsWritesMetadataFlagsAndMarkers) {
    tlvtest::RecordingChannel ui;
    tlvtest::ConsoleCapture console;
    // Default options: import, metadata, flags and markers all run against the fixture's library
    // and kResolve.
    ASSERT_TRUE(rs::sync(&ui, {silverstack, resolve}));

    const ojson p = dump()["resolve"]["projects"][0];
    const ojson root = p["media_pool"];
    // The sync adds a Timelines folder beside Source at the pool's root.
    EXPECT_EQ(names(root["folders"]), (QStringList{"Source", "Timelines"}));
    const ojson day = folder(root, {"Source", "DAY 01 230512"});
    // The bin still offloading ends its list: D001 after it is never visited.
    EXPECT_EQ(names(day["folders"]), (QStringList{"A001", "B001", "230512.AAD", "CAM", "C001"}));
    EXPECT_EQ(names(folder(day, {"CAM"})["folders"]), (QStringList{"X001", "Y001"}));
    // The offloading bin stops only its own day folder: the EXTRAS folder is still mirrored and
    // reported on.
    EXPECT_EQ(names(folder(root, {"Source", "EXTRAS"})["folders"]), QStringList{"E001"});

    // A001: the clip already there is not imported again; the frame sequence is one clip.
    const ojson a001 = folder(day, {"A001"});
    // The clip already in the bin stays first; imported clips are appended after it.
    EXPECT_EQ(names(a001["clips"]),
              (QStringList{"A001C002_230512_R1AB.mov", "A001C001_230512_R1AB.mov",
                           "A001C003_230512_R1AB.[0086400-0086402].ari"}));
    // The sound bin is imported as a whole folder: three sound clips.
    const ojson sound = folder(day, {"230512.AAD"});
    EXPECT_EQ(names(sound["clips"]),
              (QStringList{"SR001_T01.wav", "SR001_T02.wav", "SR001_T03.wav"}));
    for (const auto& c : sound["clips"])
        EXPECT_EQ(c["type"], "Audio");
    // B001 and C001 are created but stay empty: B001 because its media is not mounted, C001
    // because its offload has not finished.
    EXPECT_TRUE(folder(day, {"B001"})["clips"].empty());
    EXPECT_TRUE(folder(day, {"C001"})["clips"].empty());

    // Metadata of the circled take, field by field and in order.
    const ojson c1 = clip(a001, "A001C001_230512_R1AB.mov");
    const ojson expected = {{"Scene", "12"},
                            {"Shot", "A"},
                            {"Take", "3"},
                            {"Day / Night", "Day"},
                            {"Shoot Day", "DAY 01 230512"},
                            {"Date Recorded", "2023-05-13"},
                            {"Camera #", "A"},
                            {"Roll Card #", "A001C001_230512_R1AB"},
                            {"Reel Number", "A001"},
                            {"Clip Number", "C001"},
                            {"Episode #", ""},
                            {"Camera FPS", "25.0"},
                            {"Shutter Angle", "180.0"},
                            {"Shutter Speed", "1/50s"},
                            {"Lens Type", "Master Prime"},
                            {"Lens Number", "35.0 mm"},
                            {"Camera Aperture Type", "T-Stop"},
                            {"Camera Aperture", "2.8"},
                            {"Focal Point (mm)", "2500"},
                            {"Distance", "8.2 ft"},
                            {"Filter", ""},
                            {"ND Filter", "0.6"},
                            {"Camera Tilt Angle", ""},
                            {"Camera Roll Angle", ""},
                            {"Camera Position", ""},
                            {"Comments", "Circled"},
                            {"Unit Name", "Main Unit"},
                            {"Good Take", "1"}};
    // Date Recorded, the scene fields, lens type, ND filter, comments and unit name come from the
    // library record; the lens, aperture and distance fields follow the same conversions as in
    // MapOfRecords.
    EXPECT_EQ(c1["metadata"], expected);
    EXPECT_EQ(c1["flags"], ojson::array({"Green"}));
    // The green flag of a take that is not circled is cleared.
    const ojson c2 = clip(a001, "A001C002_230512_R1AB.mov");
    EXPECT_EQ(c2["flags"], ojson::array());
    EXPECT_EQ(c2["metadata"]["Good Take"], "0");
    EXPECT_EQ(c2["metadata"]["Camera Aperture Type"], "F-Stop");
    EXPECT_EQ(c2["metadata"]["Camera #"], "A");
    // Shooting day through nested folders: only the last sub-folder inherits it.
    EXPECT_EQ(folder(day, {"CAM", "Y001"})["clips"][0]["metadata"]["Shoot Day"], "DAY 01 230512");
    EXPECT_EQ(folder(day, {"CAM", "X001"})["clips"][0]["metadata"]["Shoot Day"], "");
    EXPECT_TRUE(sound["clips"][0]["metadata"].empty()); // sound clips are left alone

    // Markers: on the timeline item, not again on the pool clip of the same name; on the pool
    // clip that no timeline holds. Durations plus one.
    const ojson item = p["timelines"][0]["video_tracks"][0][0];
    // The first item of the first track is A001C001: two markers, the first with all its fields
    // checked.
    ASSERT_EQ(item["markers"].size(), 2u);
    EXPECT_EQ(item["markers"][0]["frame"], 10);
    EXPECT_EQ(item["markers"][0]["color"], "Blue");
    EXPECT_EQ(item["markers"][0]["name"], "Mark");
    EXPECT_EQ(item["markers"][0]["note"], "Slate");
    // With durations plus one, a cue of 4 frames gives 5 and a cue of 0 gives 1.
    EXPECT_EQ(item["markers"][0]["duration"], 5);
    EXPECT_EQ(item["markers"][1]["name"], "Flicker");
    EXPECT_EQ(item["markers"][1]["duration"], 1);
    // Unknown.mov is not in the library, so its item gets no markers.
    EXPECT_TRUE(p["timelines"][0]["video_tracks"][0][1]["markers"].empty());
    // The pool clip A001C001 gets none, as its markers went to the timeline item.
    EXPECT_TRUE(c1["markers"].empty());
    // A001C002 is on no timeline, so its one cue lands on the pool clip.
    ASSERT_EQ(c2["markers"].size(), 1u);
    EXPECT_EQ(c2["markers"][0]["name"], "Content");
    EXPECT_EQ(c2["markers"][0]["duration"], 3);

    // The messages of the run. A clip whose media is not mounted is not listed by the
    // library reader at all: its bin reads as empty.
    const QString KO = tlv::MARK_KO, WARN = tlv::MARK_WARN;
    // Errors in run order: each empty bin adds a hint about mounted volumes, and the offloading
    // bin adds two KO lines before the EXTRAS folder's empty bin.
    EXPECT_EQ(ui.err, (QStringList{
                          WARN + "Empty bin: B001", WARN + "Are your volumes properly mounted ?",
                          KO + "Silverstack is still processing offload.",
                          KO + "Restart the sync when everything is done.",
                          WARN + "Empty bin: E001", WARN + "Are your volumes properly mounted ?"}));
    // Status lines name imported media by their full path, and metadata or markers by clip name
    // without extension.
    EXPECT_TRUE(ui.statuses.contains("Imported media: " +
                                     media("DAY 01 230512/A001/A001C001_230512_R1AB.mov")));
    EXPECT_TRUE(ui.statuses.contains("Synced markers for clip: A001C001_230512_R1AB"));
    EXPECT_TRUE(ui.statuses.contains("Synced metadata for clip: Y001C001_230512_R4GH"));
    // The run ends on this line; the per-project success line must also have been shown.
    EXPECT_EQ(ui.statuses.last(), "DaVinci Resolve was synced using Silverstack Library Feature");
    EXPECT_TRUE(ui.statuses.contains("Silverstack Library Feature synced to DaVinci Resolve "
                                     "project Feature DAY 01"));

    // A second run imports nothing more, the frame sequence with its dotted range included.
    tlvtest::RecordingChannel again;
    // Same handles and same library: everything is already in the pool this time.
    ASSERT_TRUE(rs::sync(&again, {silverstack, resolve}));
    const ojson a001_again =
        folder(dump()["resolve"]["projects"][0]["media_pool"], {"Source", "DAY 01 230512", "A001"});
    // Still three clips: the sequence is recognised by its dotted frame-range name.
    EXPECT_EQ(a001_again["clips"].size(), 3u);
    for (const QString& s : again.statuses)
        EXPECT_FALSE(s.startsWith("Imported media: ")) << s.toStdString();
}

TEST_F(ResolveSync, FlagsSelectTheSteps) {
    tlvtest::RecordingChannel ui;
    // As these runs show, the third member set to true leaves out the import and the fourth set to
    // true leaves out the metadata; with both, only the fetch and the closing line appear.
    ASSERT_TRUE(rs::sync(&ui, {silverstack, resolve, true, true}));
    EXPECT_EQ(ui.statuses, (QStringList{"Fetching Silverstack Library",
                                        "DaVinci Resolve was synced using Silverstack Library "
                                        "Feature"}));
    tlvtest::RecordingChannel media_only;
    // Import only: the three A001 clips arrive, the circled take without metadata.
    ASSERT_TRUE(rs::sync(&media_only, {silverstack, resolve, false, true}));
    const ojson a001 =
        folder(dump()["resolve"]["projects"][0]["media_pool"], {"Source", "DAY 01 230512", "A001"});
    EXPECT_EQ(a001["clips"].size(), 3u);
    EXPECT_TRUE(clip(a001, "A001C001_230512_R1AB.mov")["metadata"].empty());
}

TEST_F(ResolveSync, VideoOutsideTheLibraryIsPassedOverAndMarkersStillSync) {
    // A render in the media pool is not the library's: an information line, the step goes on.
    json scenario = kResolve;
    // Three clips at the pool root that the library does not hold: a video, a sound file and a
    // still.
    scenario["resolve"]["projects"][0]["media_pool"]["clips"] =
        json::array({json{{"name", "Z999C001.mov"}, {"path", "/x/Z999C001.mov"}},
                     json{{"name", "Z999T01.wav"}, {"path", "/x/Z999T01.wav"}},
                     json{{"name", "Z999.jpg"}, {"path", "/x/Z999.jpg"}}});
    g_sim->seed(scenario);
    ASSERT_TRUE(rs::status_check()); // a new state: the application's objects are new too
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
    tlvtest::RecordingChannel ui;
    // Import left out, metadata and markers run; the unknown clips must not turn into errors.
    EXPECT_TRUE(rs::sync(&ui, {silverstack, resolve, true, false}));
    EXPECT_TRUE(ui.err.isEmpty()) << ui.err.join("\n").toStdString();
    // Only the video clip is mentioned; sound and stills are not matched at all.
    EXPECT_EQ(ui.out.filter("unable to find clip"),
              QStringList{tlv::MARK_INFO +
                          "Metadata import: unable to find clip Z999C001.mov in Silverstack "
                          "database"});
    // The timeline item still gets both its markers.
    EXPECT_EQ(
        dump()["resolve"]["projects"][0]["timelines"][0]["video_tracks"][0][0]["markers"].size(),
        2u);
    EXPECT_EQ(ui.statuses.last(), "DaVinci Resolve was synced using Silverstack Library Feature");
}

TEST_F(ResolveSync, RefusedImportsAndWritesAreReportedAndTheSyncGoesOn) {
    // The first import raises; the timeline item is 15 frames long, so the cue at frame 20
    // cannot become a marker; every metadata write of the first clip is refused.
    json scenario = kResolve;
    // The item on the first video track is cut to 15 frames.
    scenario["resolve"]["projects"][0]["timelines"][0]["video_tracks"][0][0]["frames"] = 15;
    g_sim->seed(scenario);
    ASSERT_TRUE(rs::status_check());
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
    // Makes AddItemListToMediaPool raise an error on the simulator.
    g_sim->ctl({"fail", "error", "--app", "resolve", "--op", "AddItemListToMediaPool"});
    tlvtest::RecordingChannel ui;
    // sync returns false when something was refused, but does not throw.
    EXPECT_FALSE(rs::sync(&ui, {silverstack, resolve}));

    const QString KO = tlv::MARK_KO;
    const QStringList imports = ui.err.filter("Could not import ");
    ASSERT_EQ(imports.size(), 1) << ui.err.join("\n").toStdString();
    // The error names the file's full path and its target bin, followed by the reason.
    EXPECT_TRUE(imports[0].startsWith(KO + "Could not import " +
                                      media("DAY 01 230512/A001/A001C001_230512_R1AB.mov") +
                                      " into bin A001: "))
        << imports[0].toStdString();
    // The other bins, the metadata and the markers went on.
    const ojson p = dump()["resolve"]["projects"][0];
    const ojson day = folder(p["media_pool"], {"Source", "DAY 01 230512"});
    // A001C001, whose import failed, is missing; the frame sequence in the same bin still arrived.
    EXPECT_EQ(
        names(folder(day, {"A001"})["clips"]),
        (QStringList{"A001C002_230512_R1AB.mov", "A001C003_230512_R1AB.[0086400-0086402].ari"}));
    EXPECT_EQ(folder(day, {"230512.AAD"})["clips"].size(), 3u);
    EXPECT_EQ(clip(folder(day, {"A001"}), "A001C002_230512_R1AB.mov")["markers"].size(), 1u);
    // Frame 20 lies past the 15-frame item, so the application refuses that marker and the clip
    // gets no success line.
    EXPECT_TRUE(ui.err.contains(
        KO + "DaVinci Resolve refused the marker at frame 20 for clip A001C001_230512_R1AB"));
    // Only the marker at frame 10 was added to the item.
    EXPECT_EQ(p["timelines"][0]["video_tracks"][0][0]["markers"].size(), 1u);
    EXPECT_FALSE(ui.statuses.contains("Synced markers for clip: A001C001_230512_R1AB"));
    EXPECT_FALSE(ui.statuses.contains(
        "Silverstack Library Feature synced to DaVinci Resolve project Feature DAY 01"));
    EXPECT_TRUE(ui.statuses.contains("Error: Unable to sync metadata. You might watn to check."));
    // The closing line counts the refusals and what was still done, in place of the usual success
    // line.
    EXPECT_EQ(ui.statuses.last(),
              "DaVinci Resolve sync using Silverstack Library Feature ended with errors: 1 "
              "import(s) and 1 write(s) refused; 6 media imported, metadata written to 4 clips, "
              "2 markers added.");

    // Metadata refused whole and field by field: the clip and its fields are named.
    g_sim->ctl({"fail", "refuse-metadata", "--app", "resolve", "--count", "29"});
    tlvtest::RecordingChannel again;
    EXPECT_FALSE(rs::sync(&again, {silverstack, resolve, true, false}));
    // The fields refused one by one are gathered into a single line for the clip.
    const QStringList refused = again.err.filter("refused the field(s)");
    ASSERT_EQ(refused.size(), 1) << again.err.join("\n").toStdString();
    EXPECT_TRUE(refused[0].startsWith(KO + "DaVinci Resolve refused the field(s) Scene, Shot, "));
    // section(' ', -1) takes the last space-separated word, the clip name, so this checks that
    // Good Take is the last field listed and that the line ends with " for clip " and one name.
    EXPECT_TRUE(refused[0].endsWith(", Good Take for clip " + refused[0].section(' ', -1)));
    // A separate line names the clip whose metadata could not be synced.
    EXPECT_EQ(again.err.filter("Impossible to sync metadata for clip ").size(), 1);
}

TEST_F(ResolveSync, ClipsAreNeverConfusedAndNothingArrivesTwice) {
    // SC1_T1 and SC1_T10 in one bin; a number-only frame sequence already in the folder beside
    // N001C002, and one more that the sync brings (and a second run does not bring again); a
    // sound roll that is partly there, with its sound report.
    tlvtest::TempHome other;
    // A second library with one day: A001 holds SC1_T1 and SC1_T10 with different takes, the frame
    // sequence N001C001 of two DNG frames, and N001C002; the sound bin holds two clips.
    tlvtest::build_silverstack(other.path(), R"({"instances": [{"name": "Silverstack",
      "projects": [{"id": "R36", "name": "Takes", "created": "2024-03-01T08:00:00Z",
       "volumes": [{"label": "MASTER", "mount": "{home}/Volumes/MASTER", "priority": 10}],
       "tree": [{"folder": "DAY 02", "children": [
         {"bin": "A001", "offload": "finishedSuccessfully", "clips": [
           {"name": "SC1_T1", "fields": {"ZTAKE": "1"},
            "files": [{"volume": "MASTER", "path": "/DAY 02/A001/SC1_T1.mov"}]},
           {"name": "SC1_T10", "fields": {"ZTAKE": "10"},
            "files": [{"volume": "MASTER", "path": "/DAY 02/A001/SC1_T10.mov"}]},
           {"name": "N001C001", "files": [{"volume": "MASTER", "path": "/DAY 02/A001/N001C001",
                                          "frames": ["0000001.dng", "0000002.dng"]}]},
           {"name": "N001C002",
            "files": [{"volume": "MASTER", "path": "/DAY 02/A001/N001C002.mov"}]}]},
         {"bin": "230513.AAD", "offload": "finishedSuccessfully", "clips": [
           {"name": "SR002_T01", "import": null, "sidecar": "1",
            "files": [{"volume": "MASTER", "path": "/DAY 02/230513.AAD/SR002_T01.wav"}]},
           {"name": "SR002_T02", "import": null, "sidecar": "1",
            "files": [{"volume": "MASTER", "path": "/DAY 02/230513.AAD/SR002_T02.wav"}]}]}]}]}]}]})");
    tlvtest::write_file(
        other.file(QStringLiteral("Volumes/MASTER/DAY 02/230513.AAD/SoundReport.txt")), "report");
    // The pool already holds the number-only sequence [0000001-0000003].dng in A001 and
    // SR002_T01.wav in the sound bin.
    json scenario = json::parse(R"({"speed": 0, "resolve": {"current_project": "Takes",
      "projects": [{"name": "Takes", "media_pool": {"name": "Master", "folders": [
        {"name": "Source", "folders": [{"name": "DAY 02", "folders": [
          {"name": "A001", "clips": [{"name": "[0000001-0000003].dng", "path": "/old/seq",
                                       "type": "Video", "frames": 3}]},
          {"name": "230513.AAD", "clips": [{"name": "SR002_T01.wav", "path": "/old/SR002_T01.wav"}]}]}]}]}}]}})");
    g_sim->seed(scenario);
    ASSERT_TRUE(rs::status_check());
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Takes"));
    // `other` is HOME now: its library is the first project listed there.
    auto takes = std::make_shared<ssa::Project>(ssa::getProjectList(0)->first());
    takes->setPreferredVolume(other.file(QStringLiteral("Volumes/MASTER")));
    tlvtest::RecordingChannel ui;
    EXPECT_TRUE(rs::sync(&ui, {takes, resolve})) << ui.err.join("\n").toStdString();

    const ojson day = folder(dump()["resolve"]["projects"][0]["media_pool"], {"Source", "DAY 02"});
    const ojson a001 = folder(day, {"A001"});
    // Expected A001: the existing sequence first, then SC1_T1 and SC1_T10 both imported, N001C001
    // arriving as its own [0000001-0000002].dng distinct from the three-frame one, and N001C002.
    const QStringList bin{"[0000001-0000003].dng", "SC1_T1.mov", "SC1_T10.mov",
                          "[0000001-0000002].dng", "N001C002.mov"};
    EXPECT_EQ(names(a001["clips"]), bin);
    // Takes 1 and 10 land on the right clips, so SC1_T1 was not matched against SC1_T10 when
    // metadata was written.
    for (const auto& [name, take] : {std::pair{"SC1_T1", "1"}, std::pair{"SC1_T10", "10"}}) {
        const ojson md = clip(a001, std::string(name) + ".mov")["metadata"];
        EXPECT_EQ(md["Take"], take) << name;
        EXPECT_EQ(md["Roll Card #"], name);
    }
    // Only SR002_T02 was added to the sound bin; the report file did not come in.
    EXPECT_EQ(names(folder(day, {"230513.AAD"})["clips"]),
              (QStringList{"SR002_T01.wav", "SR002_T02.wav"}));

    tlvtest::RecordingChannel again;
    // Import only, again: nothing new may arrive.
    EXPECT_TRUE(rs::sync(&again, {takes, resolve, false, true}))
        << again.err.join("\n").toStdString();
    EXPECT_EQ(names(folder(dump()["resolve"]["projects"][0]["media_pool"],
                           {"Source", "DAY 02", "A001"})["clips"]),
              bin);
}

// A cancelled sync's last status says what was done ("... cancelled: 0 media imported, " and
// then `done`), and no step's success line was ever shown.
void expect_cancelled(const tlvtest::RecordingChannel& ui, const QString& done) {
    // ASSERT in a helper returns from the helper alone, so the calling test goes on to its later
    // checks.
    ASSERT_FALSE(ui.statuses.isEmpty());
    EXPECT_TRUE(ui.statuses.last().startsWith(
        QStringLiteral("DaVinci Resolve sync cancelled: 0 media imported, ") + done))
        << ui.statuses.last().toStdString();
    // Neither a metadata success line nor the synced line may appear anywhere in the run.
    for (const QString& s : ui.statuses)
        EXPECT_FALSE(s.startsWith("Metadata successfully") || s.startsWith("DaVinci Resolve was"))
            << s.toStdString();
}

TEST_F(ResolveSync, CancelStopsBetweenWritesAndSaysWhatWasDone) {
    // Every metadata write takes a while; the cancel comes during the writes.
    tlvtest::RecordingChannel media;
    // Import first, so the run that is cancelled only writes metadata and markers.
    ASSERT_TRUE(rs::sync(&media, {silverstack, resolve, false, true}));
    // Each of the next 100 SetMetadata calls now takes 0.3 s.
    g_sim->ctl({"fail", "delay", "--app", "resolve", "--op", "SetMetadata", "--seconds", "0.3",
                "--count", "100"});
    tlvtest::RecordingChannel ui;
    std::thread canceller([&ui] {
        // At 500 ms the first write has finished and the second is under way, so the cancel lands
        // between writes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ui.cancel();
    });
    // A cancelled sync throws JobCancelled instead of returning false.
    EXPECT_THROW(rs::sync(&ui, {silverstack, resolve, true, false}), tilo::JobCancelled);
    // Joined before the checks, so the thread, which holds a reference to ui, has finished.
    canceller.join();
    // The simulator is shared by all tests; clearing the delay keeps it out of those that follow.
    g_sim->ctl({"fail", "clear"});
    expect_cancelled(ui, "metadata written to ");
    // Clips after the cancel got nothing.
    EXPECT_TRUE(folder(dump()["resolve"]["projects"][0]["media_pool"],
                       {"Source", "DAY 01 230512", "A001"})["clips"][0]["metadata"]
                    .empty());
}

// A cancel while the sync's very last call (the one marker of the one clip) is under way: the
// steps' success lines never follow it.
TEST_F(ResolveSync, CancelDuringTheLastCallLogsNoSuccessLine) {
    tlvtest::TempHome other;
    // A library of one bin with one clip carrying one cue of duration 0.
    tlvtest::build_silverstack(other.path(), R"({"instances": [{"name": "Silverstack",
      "projects": [{"id": "R37", "name": "One", "created": "2024-03-01T08:00:00Z",
       "volumes": [{"label": "MASTER", "mount": "{home}/Volumes/MASTER", "priority": 10}],
       "tree": [{"folder": "DAY 03", "children": [
         {"bin": "A003", "offload": "finishedSuccessfully", "clips": [
           {"name": "A003C001", "cues": [{"frame": 4, "duration": 0, "type": 0, "name": "x"}],
            "files": [{"volume": "MASTER", "path": "/DAY 03/A003/A003C001.mov"}]}]}]}]}]}]})");
    // The clip is already in the pool's Source folder, so the run goes on to its metadata and its
    // marker.
    g_sim->seed(json::parse(R"({"speed": 0, "resolve": {"current_project": "One",
      "projects": [{"name": "One", "media_pool": {"name": "Master", "folders": [
        {"name": "Source", "clips": [{"name": "A003C001.mov", "path": "/m/A003C001.mov"}]}]}}]}})"));
    ASSERT_TRUE(rs::status_check());
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("One"));
    auto one = std::make_shared<ssa::Project>(ssa::getProjectList(0)->first());
    // Every AddMarker call takes 2 s, leaving a wide window to cancel in.
    g_sim->ctl({"fail", "delay", "--app", "resolve", "--op", "AddMarker", "--seconds", "2"});
    tlvtest::RecordingChannel ui;
    std::thread canceller([&ui] {
        // Polls for up to 30 s until the clip's metadata line shows, then waits 500 ms into the
        // marker call.
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            {
                // The statuses are written by the sync's thread, so they are read under ui.m.
                std::lock_guard l(ui.m);
                if (ui.statuses.contains("Synced metadata for clip: A003C001"))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The few calls before the marker take far less: the cancel comes during it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ui.cancel();
    });
    EXPECT_THROW(rs::sync(&ui, {one, resolve, true, false}), tilo::JobCancelled);
    canceller.join();
    g_sim->ctl({"fail", "clear"});
    // One clip's metadata was written before the cancel.
    expect_cancelled(ui, "metadata written to 1 clips");
}

TEST_F(ResolveSync, ProjectsInProjectManagerFolders) {
    // The linked name may carry its folder path; a plain name is found in the folders too.
    json scenario = kResolve;
    // Puts the linked project into the folder Archive/2023 and adds a second project at the root.
    scenario["resolve"]["projects"][0]["folder"] = "Archive/2023";
    scenario["resolve"]["projects"].push_back(json{{"name", "Root project"}});
    g_sim->seed(scenario);
    ASSERT_TRUE(rs::status_check());
    // Projects in folders are listed with their folder path; the root project comes first.
    EXPECT_EQ(DaVinciAccess::getProjects(),
              (QStringList{"Root project", "Archive/2023/Feature DAY 01"}));
    for (const QString& name :
         {QStringLiteral("Archive/2023/Feature DAY 01"), QStringLiteral("Feature DAY 01")}) {
        auto handle = std::make_shared<DaVinciAccess::Project>(name);
        EXPECT_TRUE(handle->checkConnection()) << name.toStdString();
        tlvtest::RecordingChannel ui;
        EXPECT_TRUE(rs::sync(&ui, {silverstack, handle, false, true})) << name.toStdString();
    }
    // A folder path that does not lead to the project throws when the handle is made.
    EXPECT_THROW(DaVinciAccess::Project(QStringLiteral("Archive/Feature DAY 01")),
                 std::runtime_error);
    // The project manager is back at its root for the next listing.
    EXPECT_EQ(dump()["resolve"]["current_folder"], "");
}

TEST_F(ResolveSync, MissingOrLostAnswersFailTheRunWithoutEndingTheProcess) {
    // Every call the sync makes, left unanswered once (or the connection dropped): the run
    // either ends or fails with a bridge error, and the next check still answers.
    const char* ops[] = {"GetSubFolderList",  "GetClipList",
                         "GetName",           "AddSubFolder",
                         "SetCurrentFolder",  "AddItemListToMediaPool",
                         "GetSubFolders",     "GetClips",
                         "GetClipProperty",   "SetMetadata",
                         "AddFlag",           "ClearFlags",
                         "GetTimelineCount",  "GetTimelineByIndex",
                         "GetTrackCount",     "GetItemListInTrack",
                         "AddMarker",         "GetCurrentProject",
                         "GetProjectManager", "GetMediaStorage"};
    for (const char* kind : {"missing", "disconnect"})
        for (const char* op : ops) {
            // Each run starts from a freshly seeded state with new handles, so one failure cannot
            // carry into the next.
            g_sim->seed(kResolve);
            ASSERT_TRUE(rs::status_check());
            resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
            g_sim->ctl({"fail", kind, "--app", "resolve", "--op", op});
            tlvtest::RecordingChannel ui;
            // A run may finish despite the failure; if it throws, only MissingAnswer is caught and
            // any other exception fails the test.
            try {
                rs::sync(&ui, {silverstack, resolve});
            } catch (const bridge::resolve::MissingAnswer& e) {
                EXPECT_NE(std::string(e.what()).find("DaVinci Resolve gave no answer"),
                          std::string::npos);
            }
            g_sim->ctl({"fail", "clear"});
            // After the failure is cleared the status check answers again, so the process outlived
            // the failed run.
            EXPECT_TRUE(rs::status_check()) << kind << " " << op;
        }

    // An answer later than the bridge waits counts as none.
    g_sim->seed(kResolve);
    ASSERT_TRUE(rs::status_check());
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
    // GetClips is made by this run, which leaves out the import.
    g_sim->ctl({"fail", "delay", "--app", "resolve", "--op", "GetClips", "--seconds", "5"});
    {
        tlvtest::RecordingChannel ui;
        EXPECT_THROW(rs::sync(&ui, {silverstack, resolve, true, false}),
                     bridge::resolve::MissingAnswer);
    }

    // The application quits: the run fails with the reason.
    g_sim->seed(kResolve);
    ASSERT_TRUE(rs::status_check());
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
    // Marks the application as no longer running in the simulator, so the next call gets no
    // answer.
    g_sim->ctl({"set", "resolve.running=false"});
    tlvtest::RecordingChannel ui;
    EXPECT_THROW(rs::sync(&ui, {silverstack, resolve}), bridge::resolve::MissingAnswer);
}

TEST_F(ResolveSync, FrameRangeNamesCountAsPresent) {
    // "A001C001_230512_R1AB_[0001-0100].ari" counts as A001C001_230512_R1AB: that clip is not
    // imported again, the others of the bin are.
    json scenario = kResolve;
    // Replaces A001's clips in Source/DAY 01 230512 with a single frame-range clip, so A001C002 is
    // no longer in the pool.
    scenario["resolve"]["projects"][0]["media_pool"]["folders"][0]["folders"][0]["folders"][0]
            ["clips"] = json::array({json{{"name", "A001C001_230512_R1AB_[0001-0100].ari"},
                                          {"path", "/old/A001C001_230512_R1AB"}}});
    g_sim->seed(scenario);
    ASSERT_TRUE(rs::status_check());
    resolve = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature DAY 01"));
    tlvtest::RecordingChannel ui;
    // Import only, to see which clips arrive.
    ASSERT_TRUE(rs::sync(&ui, {silverstack, resolve, false, true}));
    const ojson a001 =
        folder(dump()["resolve"]["projects"][0]["media_pool"], {"Source", "DAY 01 230512", "A001"});
    // The frame-range clip stays and stands for A001C001, while A001C002 and the dotted sequence
    // are imported after it.
    EXPECT_EQ(names(a001["clips"]),
              (QStringList{"A001C001_230512_R1AB_[0001-0100].ari", "A001C002_230512_R1AB.mov",
                           "A001C003_230512_R1AB.[0086400-0086402].ari"}));
}
