// The Daylight sync and render watch against the simulator process, with generated
// Silverstack projects and a local notification hook.

#include "../fixtures/silverstack_fixture.h"
#include "processes/DailiesPipe/silverstack_access.h"
#include "processes/daylight.h"
#include "py_server.h"
#include "sim_process.h"
#include "test_support.h"
#include "tilo/constants.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using json = nlohmann::json;
namespace dl = processes::daylight;
using tlvtest::RecordingChannel;

namespace {

using tlvtest::g_sim;
// gtest takes ownership of this environment and calls its SetUp before the first test and its
// TearDown after the last. The returned pointer is kept only so that the registration happens
// during static initialisation.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimEnvironment);

// These are the prefixes the code under test puts before each reported line. Expectations build
// whole lines as prefix plus text, so they follow whatever the tlv constants hold.
const QString OK = tlv::MARK_OK;
const QString KO = tlv::MARK_KO;
const QString INFO = tlv::MARK_INFO;
const QString WARN = tlv::MARK_WARN;

// Wraps a tree of folders and bins into a library with one instance and one project, "Feature
// Lib", which has a single MASTER volume. project() picks this project, and the success and
// summary messages quote its name. The "{home}" text in the mount is passed through literally.
QByteArray library(const QByteArray& tree) {
    return R"({"instances": [{"name": "Silverstack", "projects": [{"id": "P1", "name": "Feature Lib",
      "volumes": [{"label": "MASTER", "mount": "{home}/Volumes/MASTER", "priority": 10}],
      "tree": )" +
           tree + "}]}]}";
}

// A clip with one media file on the master volume.
QByteArray clip(const char* name, const char* path, const char* extra = "") {
    // Builds the JSON by plain concatenation with no escaping, so names and paths must not hold
    // quotes. extra is spliced in raw after the files array and must start with a comma. For
    // example, `, "fields": {...}` yields `{"name": "X", "files": [...], "fields": {...}}`.
    return QByteArray(R"({"name": ")") + name + R"(", "files": [{"volume": "MASTER", "path": ")" +
           path + R"("}])" + extra + "}";
}

// Seed with one job named "Feature", which is the job name run() passes to sync. The scenes are
// listed in the order the dump later reports them.
json daylight(const json& scenes) {
    return {{"speed", 0},
            {"daylight", {{"jobs", json::array({{{"name", "Feature"}, {"scenes", scenes}}})}}}};
}

// Template scene seeded in every Sync test. run() names it as the template, and scenes the sync
// creates are expected to point at it.
const json TEMPLATE = {{"name", "TEMPLATE"}, {"mark_categories", {"Marker", "Flicker"}}};

// Linear search over the first job's scenes. Returns JSON null when no scene has that name.
json scene_of(const json& dump, const std::string& name) {
    for (const auto& s : dump["daylight"]["jobs"][0]["scenes"])
        if (s["name"] == name)
            return s;
    return nullptr;
}

// Keeps dump order, so the expectations check both which folders became scenes and in what order.
std::vector<std::string> scene_names(const json& dump) {
    std::vector<std::string> out;
    for (const auto& s : dump["daylight"]["jobs"][0]["scenes"])
        out.push_back(s["name"]);
    return out;
}

// Shots without a clip name show up as empty strings, which is how the nameless frame sequence
// appears in WholeNamesNeverConfuseClips.
std::vector<std::string> clips(const json& scene) {
    std::vector<std::string> out;
    for (const auto& s : scene["shots"])
        out.push_back(s["metadata"]["clip"]);
    return out;
}

// No scene is left open by FLAPI handles, and every opening asked for recovery.
void expect_all_closed(const json& dump) {
    for (const auto& s : dump["daylight"]["jobs"][0]["scenes"]) {
        EXPECT_NE(s["state"], "open") << s["name"];
        // Each entry is one handle. "closed" and "released" are the only accepted end states;
        // anything else means a handle was left open.
        for (const auto& o : s["opens"]) {
            EXPECT_TRUE(o["state"] == "closed" || o["state"] == "released") << s["name"] << o;
            // The recover flag is checked only on handles from open_scene. Handles from new_scene
            // are not checked for flags.
            if (o["via"] == "open_scene") {
                EXPECT_EQ(o["flags"], json::array({"OPENFLAG_RECOVER"})) << s["name"];
            }
        }
        // Every delta must carry the sync's own name, so its edits can be told apart from anyone
        // else's.
        for (const auto& d : s["deltas"])
            EXPECT_EQ(d["name"], "flapi-talvoren");
    }
}

// Each test gets a fresh temporary home for the generated library, captured console output, and a
// recording channel. Its out, err and statuses lists are what the expectations read after a run.
class Sync : public ::testing::Test {
protected:
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    RecordingChannel ch;

    // Must run before project(), because the project list is read from the library written here.
    void build(const QByteArray& tree) { tlvtest::build_silverstack(home.path(), library(tree)); }
    // Takes the first project of instance 0 and wraps it in the shared pointer type that sync
    // expects.
    dl::ProjectPtr project() {
        return std::make_shared<SilverstackAccess::Project>(
            SilverstackAccess::getProjectList(0)->first());
    }
    // Syncs into ch against job "Feature" with template "TEMPLATE". As the tests show,
    // metadata_only skips the media step and clip_files_only skips the metadata and cue steps.
    // With both set, only the closing line is written.
    bool run(bool metadata_only = false, bool clip_files_only = false) {
        return dl::sync(&ch, {project(), "Feature", "TEMPLATE", metadata_only, clip_files_only});
    }
    // Absolute path under the temporary home, matching the MASTER mount in library(). rel must
    // begin with "/".
    QString media(const QString& rel) const { return home.file("Volumes/MASTER" + rel); }
};

// The demo-like day: scene naming by top-level and dated folders, the bins that follow
// folders, sound and present clips skipped, the three frame-sequence templates, metadata with
// kept values, marks from cue points, and a second run.
TEST_F(Sync, WholeLibraryIntoScenesMetadataAndMarks) {
    // One tree covers every case. LOOSE is a top-level bin, SOUND holds only a .wav, "Unit B
    // 12-05-24" is a folder nested inside DAY 01, and the B001, A002 and C001C002 clips are frame
    // sequences in three naming styles. AFTER and D002 sit beside folders that have children.
    build(
        "[{\"bin\": \"LOOSE\", \"clips\": [" + clip("L001C001", "/LOOSE/L001C001.mov") +
        "]}, "
        R"({"folder": "DAY 01", "children": [
            {"bin": "A001", "clips": [)" +
        clip(
            "A001C001_240301_R1AB", "/DAY 01/A001/A001C001_240301_R1AB.mov",
            R"(, "shootingdate": 731000000, "fields": {"ZSCENE": "12", "ZSHOT": "A", "ZTAKE": "1", "ZCAMERA": "A-cam"},
                 "user": {"flag": 1, "comment": "best take"},
                 "cues": [{"frame": 48, "type": 0, "name": "Slate"}, {"frame": 10, "type": 2, "name": ""}])") +
        ", " +
        clip("A001C003", "/DAY 01/A001/A001C003.mov",
             R"(, "fields": {"ZSHOT": "B"}, "user": {"flag": 0, "comment": ""})") +
        R"(]},
            {"bin": "SOUND", "offload": null, "clips": [)" +
        clip("SR001_T01", "/DAY 01/SOUND/SR001_T01.wav") + R"(]},
            {"folder": "Unit B 12-05-24", "children": [{"bin": "B001", "clips": [
              {"name": "B001C001_240512_R1AB", "files": [{"volume": "MASTER", "path": "/B/B001C001_240512_R1AB",
               "frames": ["B001C001_240512_R1AB.0086400.arx", "B001C001_240512_R1AB.0086401.arx"]}]}]}]},
            {"bin": "AFTER", "clips": [)" +
        clip("AFT01C001", "/AFTER/AFT01C001.mov") + R"(]}]},
          {"folder": "230512 A002"},
          {"bin": "A002", "clips": [
            {"name": "A002C001", "files": [{"volume": "MASTER", "path": "/A002C001/A002C001_R2",
             "frames": ["A002C001.0000001.ari", "A002C001.0000002.ari"]}]},
            {"name": "C001C002", "files": [{"volume": "MASTER", "path": "/A002/C001C002_[2024]_",
             "frames": ["C001C002_000001.dng", "C001C002_000002.dng", "C001C002_000003.dng"]}]}]},
          {"folder": "DAY 03", "children": [{"bin": "D001", "clips": [)" +
        clip("D001C001", "/D/D001C001.mov") + R"(]}]},
          {"bin": "D002", "clips": [)" +
        clip("D002C001", "/D/D002C001.mov") + "]}]");
    // DAY 01 already exists and holds A001C003 with take 7. The sync must reuse that scene, not
    // insert that clip again, and keep the take where the library gives no value.
    g_sim->seed(daylight({TEMPLATE,
                          {{"name", "DAY 01"},
                           {"mark_categories", {"Marker"}},
                           {"shots", {{{"clip", "A001C003"}, {"metadata", {{"take", "7"}}}}}}}}));

    // On failure, the collected error lines are printed so that a broken run shows its reason.
    ASSERT_TRUE(run()) << ch.err.join("\n").toStdString();
    json d = g_sim->dump();
    // LOOSE, AFTER and D002 give no scene. Bin A002, which follows the childless folder "230512
    // A002", lands in that scene. D002, which follows DAY 03 (a folder with children), does not.
    EXPECT_EQ(scene_names(d), (std::vector<std::string>{"TEMPLATE", "DAY 01", "Unit B 12-05-24",
                                                        "230512 A002", "DAY 03"}));
    // A scene made by the sync is created from the template named in the run.
    EXPECT_EQ(scene_of(d, "Unit B 12-05-24")["template"], "TEMPLATE");
    // Present clip (substring) and sound skipped; bins before or after a folder with sub-nodes
    // are not ingested.
    EXPECT_EQ(clips(scene_of(d, "DAY 01")),
              (std::vector<std::string>{"A001C003", "A001C001_240301_R1AB"}));
    // Each frame sequence becomes one shot named after its clip.
    EXPECT_EQ(clips(scene_of(d, "Unit B 12-05-24")),
              (std::vector<std::string>{"B001C001_240512_R1AB"}));
    EXPECT_EQ(clips(scene_of(d, "230512 A002")),
              (std::vector<std::string>{"A002C001", "C001C002"}));
    EXPECT_EQ(clips(scene_of(d, "DAY 03")), (std::vector<std::string>{"D001C001"}));
    // The template itself receives no shots.
    EXPECT_TRUE(scene_of(d, "TEMPLATE")["shots"].empty());

    // The seeded A001C003 stays at index 0 and the new clip is appended at index 1.
    const json a1 = scene_of(d, "DAY 01")["shots"][1];
    // Traced mapping: ZSCENE "12" and ZSHOT "A" join as "12/A". ZCAMERA "A-cam" becomes "A". User
    // flag 1 gives circletake true. tape is the bin name A001. The user comment is copied as is.
    EXPECT_EQ(a1["metadata"], (json{{"clip", "A001C001_240301_R1AB"},
                                    {"scene", "12/A"},
                                    {"take", "1"},
                                    {"camera", "A"},
                                    {"date", "2024-03-01"},
                                    {"circletake", true},
                                    {"tape", "A001"},
                                    {"comment", "best take"}}));
    // A type-0 cue gets note "Mark : " followed by its name. The type-2 cue with an empty name
    // gets "Flicker". Both land in category "Marker", in library order, so frame 48 comes before
    // frame 10.
    EXPECT_EQ(a1["marks"], (json{{{"frame", 48}, {"category", "Marker"}, {"note", "Mark : Slate"}},
                                 {{"frame", 10}, {"category", "Marker"}, {"note", "Flicker"}}}));
    // Empty library values keep the shot's own; circletake is always written.
    const json a3 = scene_of(d, "DAY 01")["shots"][0]["metadata"];
    // There is no ZTAKE, so the seeded take 7 stays. scene is "B" because there is no ZSCENE to
    // join with ZSHOT. User flag 0 gives false.
    EXPECT_EQ(a3["take"], "7");
    EXPECT_EQ(a3["scene"], "B");
    EXPECT_EQ(a3["camera"], "A");
    EXPECT_EQ(a3["circletake"], false);
    EXPECT_EQ(a3["tape"], "A001");
    // Tape again comes from the bin, here A002.
    EXPECT_EQ(scene_of(d, "230512 A002")["shots"][0]["metadata"]["tape"], "A002");
    expect_all_closed(d);
    // The media step closes without releasing; the metadata and cue steps release.
    const json opens = scene_of(d, "DAY 01")["opens"];
    // Bins A001 and SOUND (its only item skipped), then the metadata and cue steps.
    ASSERT_EQ(opens.size(), 4u);
    // Indices 0 and 1 are the media step for bins A001 and SOUND, which end closed. Indices 2 and
    // 3 are the metadata and cue steps, which end released.
    EXPECT_EQ(opens[0]["state"], "closed");
    EXPECT_EQ(opens[1]["state"], "closed");
    EXPECT_EQ(opens[2]["state"], "released");
    EXPECT_EQ(opens[3]["state"], "released");
    // DAY 03 did not exist before the run, so its first handle comes from new_scene.
    EXPECT_EQ(scene_of(d, "DAY 03")["opens"][0]["via"], "new_scene");
    EXPECT_EQ(scene_of(d, "DAY 03")["opens"][0]["state"], "released");

    EXPECT_TRUE(ch.out.contains(OK + "Creating new scene Unit B 12-05-24..."));
    EXPECT_TRUE(ch.out.contains(OK + "Ingesting bin: DAY 01/A001"));
    EXPECT_TRUE(ch.out.contains(OK + "Imported media: " + media("/B/B001C001_240512_R1AB")));
    EXPECT_TRUE(ch.out.contains(OK + "Synced metadata for clip A001C001_240301_R1AB"));
    // Marker progress goes to statuses rather than to out.
    EXPECT_TRUE(ch.statuses.contains("Synced markers for clip: A001C001_240301_R1AB"));
    EXPECT_TRUE(
        ch.out.contains(OK + "Silverstack Library Feature Lib synced to Daylight project Feature"));
    EXPECT_TRUE(ch.out.contains(
        OK + "Metadata successfully imported from Silverstack Library Feature Lib"));
    // The summary is the final status of a successful run.
    EXPECT_EQ(ch.statuses.last(), "Daylight was synced using Silverstack Library Feature Lib");
    EXPECT_TRUE(ch.err.isEmpty()) << ch.err.join("\n").toStdString();

    // Again: no media inserted, the same metadata, every mark a second time.
    ASSERT_TRUE(run());
    const json again = g_sim->dump();
    // Equal clip lists in every scene show that the second run inserted no media.
    for (const auto& name : scene_names(d))
        EXPECT_EQ(clips(scene_of(again, name)), clips(scene_of(d, name)));
    EXPECT_EQ(scene_of(again, "DAY 01")["shots"][1]["metadata"], a1["metadata"]);
    // Marks are not deduplicated: two cues synced twice give 4 marks.
    EXPECT_EQ(scene_of(again, "DAY 01")["shots"][1]["marks"].size(), 4u);
    expect_all_closed(again);
}

// A001 is still offloading and E001 has no clips. Both failures are reported, and the media step
// fails as a whole.
TEST_F(Sync, BinStillOffloadingAndEmptyBinFailTheMediaStep) {
    build(R"([{"folder": "DAY 01", "children": [
        {"bin": "A001", "offload": "started", "clips": [)" +
          clip("A001C001", "/A001/A001C001.mov") + R"(]},
        {"bin": "E001", "clips": []}]}])");
    g_sim->seed(daylight(json::array({TEMPLATE})));
    EXPECT_FALSE(run());
    // The whole list is compared, so the order is fixed: the offload refusal, then the empty-bin
    // warning about mounts, then the step error.
    EXPECT_EQ(ch.err,
              (QStringList{KO + "Silverstack is still processing offload.",
                           KO + "Restart the sync when everything is done.",
                           WARN + "Empty bin: E001", WARN + "Are your volumes properly mounted ?",
                           KO + "Error: Unable to sync media library. You might watn to check."}));
    // The step error is also the last status.
    EXPECT_EQ(ch.statuses.last(), "Error: Unable to sync media library. You might watn to check.");
    // After the media step fails, no metadata is synced.
    EXPECT_FALSE(ch.out.join("\n").contains("Synced metadata"));
    const json d = g_sim->dump();
    // DAY 01 is created but receives no shots.
    EXPECT_TRUE(scene_of(d, "DAY 01")["shots"].empty());
    expect_all_closed(d);
}

TEST_F(Sync, UnmatchedShotFailsTheMetadataStepAfterVisitingEverything) {
    build("[{\"folder\": \"DAY 01\", \"children\": [{\"bin\": \"A001\", \"clips\": [" +
          clip("A001C001", "/A001/A001C001.mov",
               R"(, "fields": {"ZTAKE": "3"}, "cues": [{"frame": 1, "type": 0}])") +
          "]}]}]");
    // Z999C001 is not in the library. The shot named "A001C001.mov" still matches clip A001C001,
    // as its take shows below.
    g_sim->seed(daylight(
        {TEMPLATE,
         {{"name", "DAY 01"}, {"shots", {{{"clip", "Z999C001"}}, {{"clip", "A001C001.mov"}}}}}}));
    // metadata_only skips the media step, so only the two seeded shots exist.
    EXPECT_FALSE(run(true));
    // There is one line per unmatched shot, followed by the step error.
    EXPECT_EQ(
        ch.err,
        (QStringList{KO + "Metadata import: unable to find clip Z999C001 in Silverstack database",
                     KO + "Error: Unable to sync metadata. You might watn to check."}));
    const json d = g_sim->dump();
    const json shots = scene_of(d, "DAY 01")["shots"];
    EXPECT_EQ(shots[1]["metadata"]["take"], "3"); // the later shot was still written
    EXPECT_TRUE(shots[1]["marks"].empty());       // no cue step after a failed metadata step
    expect_all_closed(d);

    // Both flags: only the closing message.
    RecordingChannel both;
    // With both flags no step runs, so err stays empty and out holds only the closing line.
    EXPECT_TRUE(dl::sync(&both, {project(), "Feature", "TEMPLATE", true, true}));
    EXPECT_EQ(both.out,
              QStringList{OK + "Daylight was synced using Silverstack Library Feature Lib"});
}

TEST_F(Sync, WriteLockAsksToCloseScenes) {
    build("[{\"folder\": \"DAY 01\", \"children\": [{\"bin\": \"A001\", \"clips\": [" +
          clip("A001C001", "/A001/A001C001.mov") + "]}]}]");
    // open_in_app marks DAY 01 as open in the application, which triggers the write-lock refusal.
    g_sim->seed(daylight(json::array({TEMPLATE, {{"name", "DAY 01"}, {"open_in_app", true}}})));
    EXPECT_FALSE(run());
    ASSERT_EQ(ch.err.size(), 4);
    EXPECT_EQ(ch.err[0], KO +
                             "Would you mind closing all open scenes for a moment? This will allow "
                             "Talvoren to sync up metadata properly. Thanks!");
    // An empty KO line separates the request from the project line.
    EXPECT_EQ(ch.err[1], KO);
    EXPECT_EQ(ch.err[2], KO + "Daylight project Feature.");
    // The last line carries the reason reported by the API.
    EXPECT_TRUE(ch.err[3].contains("Write lock"));
}

// A FLAPI error in the middle of a bin or of a scene's metadata leaves no scene open and no
// delta hanging.
TEST_F(Sync, EveryOpenedSceneIsClosedAfterAFailure) {
    // The scene gets a .mov clip followed by a one-frame sequence. The edit count checked below
    // shows the first clip is inserted before the injected error stops the bin.
    build("[{\"folder\": \"DAY 01\", \"children\": [{\"bin\": \"A001\", \"clips\": [" +
          clip("A001C001", "/A001/A001C001.mov") +
          R"(, {"name": "A001C002", "files": [{"volume": "MASTER",
            "path": "/A001/A001C002", "frames": ["A001C002.0000001.arx"]}]}]}]}])");
    g_sim->seed(daylight(json::array({TEMPLATE, {{"name", "DAY 01"}}})));
    // Simulator fault injection: the named FLAPI operation raises "Disk full".
    g_sim->ctl({"fail", "error", "--app", "flapi", "--op", "SequenceDescriptor.get_for_template",
                "--message", "Disk full"});
    EXPECT_FALSE(run());
    // The last two lines are the project context followed by the API's message verbatim.
    EXPECT_EQ(ch.err.mid(ch.err.size() - 2),
              (QStringList{KO + "Daylight project Feature.", KO + "Disk full"}));
    json d = g_sim->dump();
    const json day = scene_of(d, "DAY 01");
    // After the failure the scene is closed, and its delta keeps the one edit rather than
    // discarding it.
    EXPECT_EQ(day["state"], "closed");
    ASSERT_EQ(day["deltas"].size(), 1u);
    EXPECT_EQ(day["deltas"][0]["edits"], 1); // the clip inserted before the failure stays
    expect_all_closed(d);

    // With metadata writes refused, a metadata-only run fails. The handle from the metadata step
    // still ends released.
    g_sim->ctl({"fail", "refuse-metadata", "--app", "flapi"});
    RecordingChannel meta;
    EXPECT_FALSE(dl::sync(&meta, {project(), "Feature", "TEMPLATE", true, false}));
    d = g_sim->dump();
    EXPECT_EQ(scene_of(d, "DAY 01")["state"], "released");
    expect_all_closed(d);
}

// Whole names: CLIP_1 present does not hide CLIP_10, and neither takes the other's data; a
// sequence whose frames carry only numbers (its shot has no name) hides nothing beside it. A
// frame folder that no frame pattern fits is said, not passed over in silence.
TEST_F(Sync, WholeNamesNeverConfuseClips) {
    // CLIP_1 and CLIP_10 share a prefix. N001C001's frames "_000001.dng" carry only numbers, so
    // its shot has no name. N001C003's frame folder is reported as unreadable.
    build("[{\"folder\": \"DAY 01\", \"children\": [{\"bin\": \"A001\", \"clips\": [" +
          clip("CLIP_1", "/A001/CLIP_1.mov", R"(, "fields": {"ZTAKE": "1"})") + ", " +
          clip("CLIP_10", "/A001/CLIP_10.mov", R"(, "fields": {"ZTAKE": "10"})") +
          R"(, {"name": "N001C001", "files": [{"volume": "MASTER", "path": "/A001/[R1]",
              "frames": ["_000001.dng", "_000002.dng"]}]}, )" +
          clip("N001C002", "/A001/N001C002.mov", R"(, "fields": {"ZTAKE": "2"})") +
          R"(, {"name": "N001C003", "files": [{"volume": "MASTER", "path": "/A001/N001C003",
              "frames": ["0000001.dng", "0000002.dng"]}]})" +
          "]}]}]");
    // Seeding CLIP_1 as already present means only whole-name matching stops it from being
    // inserted again while still letting CLIP_10 in.
    g_sim->seed(daylight({TEMPLATE, {{"name", "DAY 01"}, {"shots", {{{"clip", "CLIP_1"}}}}}}));
    // This is a media-only run, so the warning below does not fail it.
    EXPECT_TRUE(run(false, true)) << ch.err.join("\n").toStdString();
    // Exactly one warning is expected, and it names N001C003.
    ASSERT_EQ(ch.err.size(), 1) << ch.err.join("\n").toStdString();
    EXPECT_TRUE(
        ch.err[0].startsWith(WARN + "Could not import clip (no media Daylight can read): "));
    EXPECT_TRUE(ch.err[0].contains("/A001/N001C003")) << ch.err[0].toStdString();
    // The "" entry is the nameless N001C001 shot. N001C003 was not inserted.
    EXPECT_EQ(clips(scene_of(g_sim->dump(), "DAY 01")),
              (std::vector<std::string>{"CLIP_1", "CLIP_10", "", "N001C002"}));
    // Again, with the nameless shot in the scene: no named clip is inserted twice. (The
    // nameless one cannot be recognised by its name, so it comes again.)
    RecordingChannel again;
    // The second media-only run appends one more nameless shot and nothing else.
    EXPECT_TRUE(dl::sync(&again, {project(), "Feature", "TEMPLATE", false, true}));
    EXPECT_EQ(clips(scene_of(g_sim->dump(), "DAY 01")),
              (std::vector<std::string>{"CLIP_1", "CLIP_10", "", "N001C002", ""}));

    RecordingChannel meta;
    // The metadata run fails on the nameless shots, and the empty name leaves a double space in
    // the message. The named shots still receive their own takes: 1, 10 and 2.
    EXPECT_FALSE(dl::sync(&meta, {project(), "Feature", "TEMPLATE", true, false}));
    EXPECT_EQ(meta.err.first(),
              KO + "Metadata import: unable to find clip  in Silverstack database");
    const json shots = scene_of(g_sim->dump(), "DAY 01")["shots"];
    EXPECT_EQ(shots[0]["metadata"]["take"], "1");
    EXPECT_EQ(shots[1]["metadata"]["take"], "10");
    // Index 3 is N001C002, which follows the nameless shot at index 2.
    EXPECT_EQ(shots[3]["metadata"]["take"], "2");
}

// One folder that cannot be a scene, or a scene Daylight will not make, costs that folder
// only; FLAPI's reason comes with our message.
TEST_F(Sync, BadFoldersAreReportedAndTheRestIsSynced) {
    // "Audit:Day 3" contains ":", which the scene path rejects. DAY 04 is an ordinary folder.
    build("[{\"folder\": \"Audit:Day 3\", \"children\": [{\"bin\": \"X001\", \"clips\": [" +
          clip("X001C001", "/X001/X001C001.mov") +
          "]}]}, {\"folder\": \"DAY 04\", \"children\": [{\"bin\": \"A004\", \"clips\": [" +
          clip("A004C001", "/A004/A004C001.mov") + "]}]}]");
    g_sim->seed(daylight(json::array({TEMPLATE})));
    // The other days are synced, metadata and marks included; the run still ends failed.
    EXPECT_FALSE(run());
    // The whole list is compared. It holds the per-folder message with the API's reason, then a
    // summary that counts one skipped folder.
    EXPECT_EQ(ch.err,
              (QStringList{KO + "Cannot make a scene of folder Audit:Day 3: Invalid scene "
                                "path 'localhost:Feature:Audit:Day 3'",
                           KO + "Daylight sync using Silverstack Library Feature Lib ended with "
                                "errors: 1 folder(s) could not be made scenes, their bins were "
                                "left out."}));
    // The remaining folders still get their metadata step.
    EXPECT_TRUE(ch.out.join("\n").contains("Metadata successfully imported"));
    json d = g_sim->dump();
    EXPECT_EQ(clips(scene_of(d, "DAY 04")), std::vector<std::string>{"A004C001"});
    expect_all_closed(d);

    // new_scene answering nothing and raising read the same; the scenes after are still made.
    for (const char* how : {"missing", "Template TEMPLATE is from a newer version"}) {
        json scenario = daylight(json::array({TEMPLATE}));
        scenario["daylight"]["jobs"][0]["new_scene"] = {{"Audit:Day 3", how}, {"DAY 04", how}};
        // The library is rebuilt on each pass, and project() rereads it inside sync.
        build("[{\"folder\": \"DAY 04\", \"children\": [{\"bin\": \"A004\", \"clips\": [" +
              clip("A004C001", "/A004/A004C001.mov") + "]}]}, {\"folder\": \"DAY 05\"}]");
        g_sim->seed(scenario);
        RecordingChannel c;
        EXPECT_FALSE(dl::sync(&c, {project(), "Feature", "TEMPLATE", false, false}));
        // Only a raised error adds the API's text as a separate KO line. Either way, the left-out
        // bin fails the media step.
        QStringList want{KO + "Unable to create new scene DAY 04."};
        if (QString(how) != "missing")
            want << KO + how;
        want << KO + "Error: Unable to sync media library. You might watn to check.";
        EXPECT_EQ(c.err, want) << how;
        EXPECT_EQ(scene_names(g_sim->dump()), (std::vector<std::string>{"TEMPLATE", "DAY 05"}));
    }
}

TEST_F(Sync, SceneListErrorKeepsFlapisReason) {
    build("[{\"folder\": \"DAY 01\", \"children\": [{\"bin\": \"A001\", \"clips\": [" +
          clip("A001C001", "/A001/A001C001.mov") + "]}]}]");
    g_sim->seed(daylight(json::array({TEMPLATE})));
    try {
        // An unknown job makes sync throw rather than return false.
        dl::sync(&ch, {project(), "Nope", "TEMPLATE", true, false});
        // Reached only if the call above did not throw.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The message joins the sync's own text with the API's reason.
        EXPECT_STREQ(e.what(), "Could not read the scene list of Daylight project Nope: Job "
                               "'Nope' does not exist");
    }
}

// Cancel inside a bin of 100 clips: seen before the next clip; the delta is ended and the
// scene closed with what was inserted; no success line, and the last says what was done.
TEST_F(Sync, CancelInsideABinStopsAtTheNextClip) {
    QByteArray items;
    for (int i = 1; i <= 100; ++i) {
        // Zero-padded to three digits, so i=7 gives "A001C007" and i=100 gives "A001C100".
        const QByteArray name = QByteArray("A001C") + QByteArray::number(i).rightJustified(3, '0');
        // Every clip except the first is preceded by a comma.
        items += (i > 1 ? ", " : "") + clip(name, "/A001/" + name + ".mov");
    }
    build("[{\"folder\": \"DAY 01\", \"children\": [{\"bin\": \"A001\", \"clips\": [" + items +
          "]}]}]");
    g_sim->seed(daylight(json::array({TEMPLATE, {{"name", "DAY 01"}}})));
    // Each insert_sequence is delayed 0.05 s, so the 100 inserts take about 5 s and the cancel
    // lands inside the bin.
    g_sim->ctl({"fail", "delay", "--app", "flapi", "--op", "insert_sequence", "--seconds", "0.05",
                "--count", "1000"});
    bool result = true;
    // sync runs on its own thread so the test can cancel it. result is written only by that thread
    // and read after join.
    std::thread t([&] { result = run(); });
    // Polls under the channel's mutex until out has more than eight lines or 30 s pass, then
    // cancels.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        {
            std::lock_guard l(ch.m);
            if (ch.out.size() > 8)
                break;
        }
        QThread::msleep(10);
    }
    ch.cancel();
    t.join();
    // Removes the injected delay before the assertions read the dump.
    g_sim->ctl({"fail", "clear"});
    EXPECT_FALSE(result);
    const json day = scene_of(g_sim->dump(), "DAY 01");
    const size_t inserted = day["shots"].size();
    EXPECT_GT(inserted, 0u);
    EXPECT_LT(inserted, 100u);
    ASSERT_EQ(day["deltas"].size(), 1u);
    // The ended delta counts exactly the inserted shots, and it is not marked discarded.
    EXPECT_EQ(day["deltas"][0]["edits"], inserted);
    EXPECT_FALSE(day["deltas"][0].contains("discarded"));
    EXPECT_EQ(day["state"], "closed");
    // The metadata and cue counts are 0 because those steps never ran after the cancel.
    const QString last = QString("Daylight sync cancelled. Done before the cancel: %1 media "
                                 "imported, metadata of 0 clips synced, 0 marks added.")
                             .arg(inserted);
    EXPECT_EQ(ch.statuses.last(), last);
    // The same summary appears as the last status and as the last warning line.
    EXPECT_EQ(ch.err.last(), WARN + last);
    EXPECT_FALSE(ch.out.join("\n").contains("synced to Daylight project"));
}

TEST(DaylightDate, Forms) {
    // Six digits are read as day, month, year, so "230512 A001" gives 2012-05-23. Impossible dates
    // such as 29-02-23 or 31-04-24 are rejected, and "30-02-2024 2024-03-01" falls through to the
    // next valid date. Dots, seven digits and dates glued to letters give no value.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2023-05-12", "2023-05-12"}, {"12-05-23", "2023-05-12"},
        {"12/05/2023", "2023-05-12"}, {"12_05_23", "2023-05-12"},
        {"12_05_2023", "2023-05-12"}, {"230512 A001", "2012-05-23"},
        {"12052023", "2023-05-12"},   {"2023/05/12", "2023-05-12"},
        {"2023_05_12", "2023-05-12"}, {"Day 3 - 12/05/23 night", "2023-05-12"},
        {"29-02-24", "2024-02-29"},   {"30-02-2024 2024-03-01", "2024-03-01"},
        {"DAY_01", nullptr},          {"A001_230512", nullptr},
        {"12.05.2023", nullptr},      {"2023-13-45", nullptr},
        {"29-02-23", nullptr},        {"31-04-24", nullptr},
        {"x12-05-23", nullptr},       {"12-05-23b", nullptr},
        {"\u00e912-05-23", nullptr},  {"1234567", nullptr},
        {"123-05-23", nullptr},       {"", nullptr},
    };
    for (const auto& [name, want] : cases) {
        const auto got = dl::_get_date(QString::fromUtf8(name));
        // gtest evaluates the streamed text only when an expectation fails. So got-> is
        // dereferenced only when got unexpectedly holds a value.
        if (want)
            EXPECT_EQ(got.value_or("none"), QString::fromUtf8(want)) << name;
        else
            EXPECT_FALSE(got) << name << " gave " << got->toStdString();
    }
}

TEST(DaylightAudio, ByExtension) {
    // Matching is by extension and ignores case. A path with no extension or an unknown one is not
    // audio.
    EXPECT_TRUE(dl::_is_audio_file("/V/SOUND/SR001_T01.wav"));
    EXPECT_TRUE(dl::_is_audio_file("/V/SOUND/SR001_T01.WAV"));
    EXPECT_TRUE(dl::_is_audio_file("memo.mp3"));
    EXPECT_FALSE(dl::_is_audio_file("/V/A001/A001C001.mov"));
    EXPECT_FALSE(dl::_is_audio_file("/V/A001/A001C002"));
    EXPECT_FALSE(dl::_is_audio_file("clip.qqqz"));
}

// ---- Render watch

class Watch : public ::testing::Test {
protected:
    tlvtest::ConsoleCapture console;
    // Local HTTP server that records each request. The hook URL puts the notification text in the
    // m parameter.
    tlvtest::PyServer hook_server{"hook_server.py"};
    RecordingChannel ch;
    QString hook() const { return "url:" + hook_server.base() + "/text?m="; }
    QStringList sent() const {
        QStringList out;
        // Takes the text after the first "m=" of each logged request and percent-decodes it back
        // to the message sent.
        for (const QString& line : hook_server.log())
            out << QUrl::fromPercentEncoding(line.section("m=", 1).toUtf8());
        return out;
    }
    // Seeds only a render queue, with no jobs.
    void seed(const json& queue) { g_sim->seed({{"speed", 0}, {"daylight", {{"queue", queue}}}}); }
    // Runs the watch on a thread of its own, as the job runner does.
    std::thread start(bool* result) {
        // The caller must join the thread before reading *result.
        return std::thread([this, result] { *result = dl::watch(&ch, hook()); });
    }
    // Checks the status list under the mutex every 20 ms for up to 30 s. It returns false on
    // timeout, so the ASSERT fails instead of hanging.
    bool wait_status(const QString& text) {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            {
                std::lock_guard l(ch.m);
                if (ch.statuses.contains(text))
                    return true;
            }
            QThread::msleep(20);
        }
        return false;
    }
};

TEST_F(Watch, EmptyQueueAndFinishedOperationsOnly) {
    seed(json::array());
    // With an empty queue the watch returns at once, with two out lines and one status.
    EXPECT_TRUE(dl::watch(&ch, hook()));
    EXPECT_EQ(ch.out, (QStringList{"Watching Baselight/Dalylight render queue...",
                                   INFO + "Render queue is empty."}));
    EXPECT_EQ(ch.statuses, QStringList{"Render queue is empty."});

    seed(json::parse(R"([
      {"description": "H264 DAY 01", "status": "Done", "progress": 1.0},
      {"description": "ProRes DAY 01", "status": "Stopped", "log": [
        {"Time": "21:00:00", "Message": "Started", "Detail": ""},
        {"Time": "21:05:00", "Message": "Stopped", "Detail": "by the operator"}]},
      {"description": "Stopped early", "status": "Stopped"},
      {"description": "Crashed one", "status": "Crashed"},
      {"description": "No status", "status": "Queued", "has_status": false},
      {"description": "DNx DAY 01", "status": "Done", "progress": 1.0}])"));
    RecordingChannel again;
    EXPECT_TRUE(dl::watch(&again, hook()));
    // Done entries read "already completed". A stopped entry takes its time from the last log
    // line, or "an unknown date" when it has no log. The crashed entry and the one without status
    // add no line.
    EXPECT_EQ(again.out, (QStringList{"Watching Baselight/Dalylight render queue...",
                                      OK + "H264 DAY 01 was already completed.",
                                      INFO + "ProRes DAY 01 was stopped on 21:05:00.",
                                      INFO + "Stopped early was stopped on an unknown date.",
                                      OK + "DNx DAY 01 was already completed.",
                                      INFO + "Render queue is empty."}));
    // Nothing finished while being watched, so no notification is sent.
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(Watch, RenderFollowedToItsEnd) {
    seed(json::parse(R"([{"description": "Dailies ProRes", "status": "Active", "progress": 0.25,
        "time_remaining": 4500, "log": [{"Time": "21:04:10", "Message": "Started", "Detail": ""}]}])"));
    bool result = false;
    std::thread t = start(&result);
    // 25% progress with 4500 s remaining is shown as 01:15:00.
    ASSERT_TRUE(wait_status("Dailies ProRes\t25% (01:15:00)"));
    g_sim->ctl({"render", "finish"});
    t.join();
    EXPECT_TRUE(result);
    // Progress runs from the seeded 25 up to 100 at the end.
    EXPECT_EQ(ch.progress_values.front(), 25);
    EXPECT_EQ(ch.progress_values.back(), 100);
    EXPECT_TRUE(ch.out.contains(INFO + "Dailies ProRes is active."));
    EXPECT_TRUE(ch.out.contains(OK + "Dailies ProRes was successfully completed."));
    EXPECT_TRUE(ch.out.contains("Dailies ProRes just finished. Sending notification."));
    // A queue emptied by a watched render ends without the empty-queue line.
    EXPECT_FALSE(ch.out.contains(INFO + "Render queue is empty."));
    EXPECT_EQ(sent(), QStringList{"[OK] Dailies ProRes"});
}

TEST_F(Watch, DoneWithFailureInItsLogIsReportedInterrupted) {
    seed(json::parse(R"([{"description": "Dailies H264", "status": "Active", "progress": 0.5,
        "time_remaining": 60, "log": [{"Time": "21:04:10", "Message": "Render failure", "Detail": "frame 12"}]}])"));
    bool result = false;
    std::thread t = start(&result);
    ASSERT_TRUE(wait_status("Dailies H264\t50% (00:01:00)"));
    g_sim->ctl({"render", "finish"});
    t.join();
    EXPECT_TRUE(result);
    const QStringList s = sent();
    ASSERT_EQ(s.size(), 2);
    // A "Render failure" in the log turns Done into an interruption. That sends two messages: a
    // headline and a detail.
    EXPECT_EQ(s[0],
              "[KO] Dailies H264 was just interrupted. See Baselight/Daylight for error log.");
    // The detail opens with the tab-indented log line "time message: detail" and ends with the
    // final progress.
    EXPECT_TRUE(s[1].startsWith("\t21:04:10 Render failure: frame 12\n\t")) << s[1].toStdString();
    EXPECT_TRUE(s[1].contains(" Completed: Dailies H264\n"));
    EXPECT_TRUE(s[1].endsWith("\tProgress: 100%\t 00:00:00"));
    EXPECT_TRUE(
        ch.out.contains(INFO + "Dailies H264 was just interrupted... Sending notification."));
}

TEST_F(Watch, RenderStoppedWhileWatched) {
    seed(json::parse(
        R"([{"description": "Dailies DNx", "status": "Queued", "time_remaining": 30}])"));
    bool result = false;
    std::thread t = start(&result);
    // A queued render starts at 0% and shows its 30 s as 00:00:30.
    ASSERT_TRUE(wait_status("Dailies DNx\t0% (00:00:30)"));
    g_sim->ctl({"render", "stop", "--app", "daylight"});
    t.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ch.out.contains(INFO + "Dailies DNx is queued."));
    const QStringList s = sent();
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0], "[KO] Dailies DNx was just interrupted. See Baselight/Daylight for error log.");
    // The operator stop reason appears in the detail message.
    EXPECT_TRUE(s[1].contains("Stopped: Stopped by the operator\n"));
}

TEST_F(Watch, SecondRenderAddedDuringTheFirst) {
    seed(json::parse(R"([{"description": "First", "status": "Active", "time_remaining": 10}])"));
    bool result = false;
    std::thread t = start(&result);
    ASSERT_TRUE(wait_status("First\t0% (00:00:10)"));
    // The second render is added while the first runs. Advancing 10 s then ends the first, whose
    // remaining time was 10 s.
    g_sim->ctl({"render", "add", "Second", "--app", "daylight", "--time-remaining", "20"});
    g_sim->ctl({"render", "advance", "10"});
    ASSERT_TRUE(wait_status("Second\t0% (00:00:20)"));
    g_sim->ctl({"render", "finish"});
    t.join();
    EXPECT_TRUE(result);
    // Both renders are notified, in the order they finished.
    EXPECT_EQ(sent(), (QStringList{"[OK] First", "[OK] Second"}));
    EXPECT_TRUE(ch.out.contains(INFO + "Second is queued."));
}

// A status missing when the wait begins is not an end: the render is followed on.
TEST_F(Watch, StatusMissingAtTheStartOfAWaitKeepsWaiting) {
    seed(json::parse(R"([{"description": "Dailies", "status": "Queued", "time_remaining": 30}])"));
    // Injects missing answers into get_operation_status while the watch is running.
    g_sim->ctl({"fail", "missing", "--app", "flapi", "--op", "get_operation_status", "--after", "2",
                "--count", "3"});
    bool result = false;
    std::thread t = start(&result);
    ASSERT_TRUE(wait_status("Dailies\t0% (00:00:30)"));
    g_sim->ctl({"render", "finish"});
    t.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(sent(), QStringList{"[OK] Dailies"});
}

// A notification that cannot go out is reported on the card; the run goes on to the next
// render and ends well, so the watch page keeps watching.
TEST_F(Watch, FailedNotificationIsReportedAndWatchingGoesOn) {
    seed(json::parse(R"([{"description": "First", "status": "Active", "time_remaining": 1},
                         {"description": "Second", "status": "Queued", "time_remaining": 12}])"));
    // Runs the simulator faster so the watch, called here on the test thread, returns without any
    // ctl from the test.
    g_sim->ctl({"speed", "4"});
    // The /fail endpoint answers with an HTTP 500 error, so every notification fails.
    const QString failing = "url:" + hook_server.base() + "/fail?m=";
    EXPECT_TRUE(dl::watch(&ch, failing));
    // Each failure names the message together with the HTTP status and text, and the watch still
    // returns true.
    EXPECT_EQ(ch.err, (QStringList{KO + "Notification not sent: [OK] First (500: "
                                        "Internal Server Error). Still watching.",
                                   KO + "Notification not sent: [OK] Second (500: "
                                        "Internal Server Error). Still watching."}));
    EXPECT_TRUE(ch.out.contains(OK + "Second was successfully completed."));
}

TEST_F(Watch, DaylightClosedEndsTheRunAsFailed) {
    // With Daylight not running, the watch fails with a single error line.
    g_sim->seed({{"daylight", {{"running", false}}}});
    EXPECT_FALSE(dl::watch(&ch, hook()));
    ASSERT_EQ(ch.err.size(), 1);
    EXPECT_TRUE(ch.err[0].startsWith(KO + "Connection refused"));
}

TEST(DaylightClock, RemainingTime) {
    // The seconds are split into hours, minutes and seconds: 3725 is 1 h 2 min 5 s.
    EXPECT_EQ(dl::_remaining_time(3725), "01:02:05");
    EXPECT_EQ(dl::_remaining_time(4500), "01:15:00");
    EXPECT_EQ(dl::_remaining_time(0), "00:00:00");
    // 86461.9 s gives 00:01:01: the fraction is dropped and whole days are not shown.
    EXPECT_EQ(dl::_remaining_time(86400 + 61.9), "00:01:01");
}

} // namespace
