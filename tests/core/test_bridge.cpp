// The scripting bridge against the simulator process: every facade call, errors,
// concurrent callers, and the application stopped or killed mid-call.

#include "bridge/flapi.h"
#include "bridge/resolve_script.h"
#include "processes/DailiesPipe/DaVinciAccess.h"
#include "processes/daylight.h"
#include "processes/resolve.h"
#include "sim_process.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using json = nlohmann::json;
namespace flapi = bridge::flapi;
namespace dvr = bridge::resolve;

namespace {

using tlvtest::g_sim;
// Registered during static initialisation so gtest sets the environment up before the first test;
// the pointer is kept only to force that registration.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimEnvironment);

// The shared starting state: one job whose TEMPLATE scene defines two mark categories, DAY 01 with
// one shot and LOCKED held open in the application. It also holds a queue of three operations
// (done, active at 25%, queued without a status) and three editing projects, with Old inside
// Archive, which is also the current folder.
const json kScenario = json::parse(R"({
  "speed": 0,
  "daylight": {
    "jobs": [{"name": "Feature", "scenes": [
      {"name": "TEMPLATE", "mark_categories": ["Marker", "Flicker"]},
      {"name": "DAY 01", "shots": [{"clip": "A001C003", "metadata": {"take": "2"}}]},
      {"name": "LOCKED", "open_in_app": true}
    ]}],
    "queue": [
      {"description": "Dailies H.264", "status": "Done", "progress": 1.0,
       "log": [{"Time": "21:04", "Message": "Completed", "Detail": ""}]},
      {"description": "Dailies ProRes", "status": "Active", "progress": 0.25, "time_remaining": 4500,
       "duration": 100},
      {"description": "No status", "status": "Queued", "has_status": false}
    ]
  },
  "resolve": {
    "current_project": "Day 1",
    "current_folder": "Archive",
    "projects": [
      {"name": "Day 10"},
      {"name": "Day 1",
       "media_pool": {"name": "Master", "clips": [
          {"name": "A001C003.mov", "path": "/m/A001C003.mov"},
          {"name": "A001T01.wav", "path": "/m/A001T01.wav"}]},
       "timelines": [{"name": "Assembly", "video_tracks": [[{"name": "A001C003.mov"}], []]}],
       "render_jobs": [{"JobId": "j1", "VideoCodec": "H.264", "duration": 100}]},
      {"name": "Old", "folder": "Archive"}
    ]
  }
})");

class Bridge : public ::testing::Test {
protected:
    // Reseeded before every test, so the scenes, clips and render progress one test changes never
    // reach the next.
    void SetUp() override { g_sim->seed(kScenario); }
    // Both helpers search a simulator dump by name and return a null json when nothing matches.
    json scene_of(const json& dump, const std::string& name) {
        for (const auto& s : dump["daylight"]["jobs"][0]["scenes"])
            if (s["name"] == name)
                return s;
        return {};
    }
    json project_of(const json& dump, const std::string& name) {
        for (const auto& p : dump["resolve"]["projects"])
            if (p["name"] == name)
                return p;
        return {};
    }
};

// Drives a whole FLAPI edit: builds DAY 02 from TEMPLATE and inserts a single-file clip and a
// three-frame sequence inside one delta. It then changes the second shot's metadata and marks, and
// checks the simulator's dump.
TEST_F(Bridge, FlapiJobsScenesAndEdits) {
    QTemporaryDir media;
    const QString file = tlvtest::write_file(media.filePath("A002C001.mov"), "x");
    const QString frames = media.filePath("A003C001_230512_R1AB");
    // Frames 86400 to 86402, padded to seven digits, e.g. A003C001_230512_R1AB.0086400.arx, the
    // pattern the %.7F template below matches.
    for (int f = 86400; f < 86403; ++f)
        tlvtest::write_file(
            frames + QStringLiteral("/A003C001_230512_R1AB.%1.arx").arg(f, 7, 10, QLatin1Char('0')),
            "f");

    flapi::Connection conn(QStringLiteral("localhost"));
    conn.connect();
    auto jm = conn.job_manager();
    EXPECT_EQ(jm.get_jobs("localhost"), QStringList{"Feature"});
    EXPECT_EQ(jm.get_scenes("localhost", "Feature"), (QStringList{"TEMPLATE", "DAY 01", "LOCKED"}));
    EXPECT_TRUE(jm.scene_exists("localhost", "Feature", "DAY 01"));
    EXPECT_FALSE(jm.scene_exists("localhost", "Feature", "DAY 02"));

    // A path is host, job and scene joined by colons; the scene need not exist yet.
    const auto path = conn.parse_path("localhost:Feature:DAY 02");
    EXPECT_EQ(path.Host, "localhost");
    EXPECT_EQ(path.Job, "Feature");
    EXPECT_EQ(path.Scene, "DAY 02");
    EXPECT_TRUE(path.text.contains("DAY 02"));
    const auto tmpl = conn.parse_path("localhost:Feature:TEMPLATE");
    // The new scene is closed and released before it is opened again with Recover below.
    auto created = conn.new_scene(path, tmpl);
    ASSERT_TRUE(created);
    created->close_scene();
    created->release();

    auto scene = conn.open_scene(path, {flapi::OpenFlag::Recover});
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->get_mark_categories(), (QStringList{"Marker", "Flicker"}));
    scene->start_delta("flapi-talvoren");
    auto desc = conn.get_for_file(file);
    ASSERT_TRUE(desc);
    scene->insert_sequence(*desc, flapi::InsertPosition::End);
    EXPECT_FALSE(conn.get_for_file(media.filePath("missing.mov")));
    // The seven-digit template gathers the three frames into one sequence; the six-digit .dng
    // template below matches nothing and gives an empty list.
    auto seq = conn.get_for_template(frames + "/A003C001_230512_R1AB.%.7F.arx");
    ASSERT_EQ(seq.size(), 1u);
    scene->insert_sequence(seq[0], flapi::InsertPosition::End);
    EXPECT_TRUE(conn.get_for_template(frames + "/A003C001.%.6F.dng").empty());

    QStringList keys;
    for (const auto& d : scene->get_metadata_definitions())
        keys << QString::fromStdString(d["Key"].get<std::string>());
    EXPECT_TRUE(keys.contains("circletake"));
    // Two shots in insertion order: ids[1] is the frame sequence, whose clip name is the frames'
    // common stem.
    const json ids = scene->get_shot_ids();
    ASSERT_EQ(ids.size(), 2u);
    auto shot = scene->get_shot(ids[1]["ShotId"]);
    EXPECT_EQ(shot.get_metadata({"clip"})["clip"], "A003C001_230512_R1AB");
    shot.set_metadata({{"take", "4"}, {"circletake", true}});
    shot.add_mark(2, "Flicker", "Flicker : pumping"); // the last of its three frames
    scene->end_delta();
    scene->close_scene();

    // The dump must show each edit: the template link, both shots, the single file named without
    // its extension, the changed metadata, the mark note and the delta name.
    const json s = scene_of(g_sim->dump(), "DAY 02");
    EXPECT_EQ(s["template"], "TEMPLATE");
    ASSERT_EQ(s["shots"].size(), 2u);
    EXPECT_EQ(s["shots"][0]["metadata"]["clip"], "A002C001");
    EXPECT_EQ(s["shots"][1]["metadata"]["take"], "4");
    EXPECT_EQ(s["shots"][1]["metadata"]["circletake"], true);
    EXPECT_EQ(s["shots"][1]["marks"][0]["note"], "Flicker : pumping");
    EXPECT_EQ(s["deltas"][0]["name"], "flapi-talvoren");
    // Three seeded scenes plus DAY 02.
    EXPECT_EQ(processes::daylight::get_scenes("Feature")->size(), 4);
}

// Operations are numbered 1 to 3 in the seeded queue order.
TEST_F(Bridge, FlapiRenderQueue) {
    flapi::Connection conn(QStringLiteral("localhost"));
    conn.connect();
    auto q = conn.create_local_queue();
    EXPECT_EQ(q.get_operation_ids(), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(q.get_operation(2)["Description"], "Dailies ProRes");
    auto st = q.get_operation_status(2);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["Status"], "Active");
    EXPECT_DOUBLE_EQ((*st)["Progress"].get<double>(), 0.25);
    EXPECT_EQ((*st)["TimeRemaining"], 4500);
    EXPECT_FALSE(q.get_operation_status(3)); // FLAPI may leave the status out
    EXPECT_EQ(q.get_operation_log(1)[0]["Message"], "Completed");

    // Operation 2 had 4500 left; advancing the simulator by that much must finish it and append
    // the Completed log line.
    g_sim->ctl({"render", "advance", "4500"});
    st = q.get_operation_status(2);
    EXPECT_EQ((*st)["Status"], "Done");
    EXPECT_EQ(q.get_operation_log(2).back()["Message"], "Completed");
}

// The text raised by the module must reach what(): exactly for a call before connect, and
// containing the lock message for the scene the application holds open.
TEST_F(Bridge, FlapiErrorsCarryTheirText) {
    flapi::Connection conn(QStringLiteral("localhost"));
    // Calls before connect are refused by the module itself.
    try {
        conn.job_manager().get_jobs("localhost");
        FAIL() << "no error";
    } catch (const bridge::FlapiError& e) {
        EXPECT_STREQ(e.what(), "Connection to localhost is not open");
    }
    conn.connect();
    try {
        conn.open_scene(conn.parse_path("localhost:Feature:LOCKED"));
        FAIL() << "no error";
    } catch (const bridge::FlapiError& e) {
        EXPECT_NE(std::string(e.what()).find("Write lock"), std::string::npos);
        EXPECT_EQ(e.type(), "FlapiError");
    }
    auto scene = conn.open_scene(conn.parse_path("localhost:Feature:DAY 01"));
    auto shot = scene->get_shot(1);
    scene->start_delta("flapi-talvoren");
    EXPECT_THROW(shot.set_metadata({{"lens", "35"}}), bridge::FlapiError); // unknown key
    // With this failure injected, opening DAY 01, which worked above, now raises.
    g_sim->ctl({"fail", "write-lock", "--op", "Scene.open_scene"});
    EXPECT_THROW(conn.open_scene(conn.parse_path("localhost:Feature:DAY 01")), bridge::FlapiError);
    EXPECT_FALSE(processes::daylight::get_scenes("Nope")); // a FLAPI error gives nothing
}

TEST_F(Bridge, PythonErrorOtherThanFlapi) {
    ASSERT_TRUE(DaVinciAccess::init());
    dvr::Project p = DaVinciAccess::projectManager().GetCurrentProject();
    // GetClipList is indexed from 0, while GetClips and GetSubFolders in the next test are keyed
    // from 1.
    dvr::Clip clip = p.GetMediaPool().GetRootFolder().GetClipList().at(0);
    // A clip where a folder belongs: the module raises, and the text reaches C++.
    try {
        p.GetMediaPool().SetCurrentFolder(dvr::Folder(clip.ref()));
        FAIL() << "no error";
    } catch (const bridge::FlapiError&) {
        FAIL() << "not a FLAPI error";
    } catch (const bridge::Error& e) {
        EXPECT_STREQ(e.what(), "RuntimeError: not a media pool folder");
        EXPECT_EQ(e.type(), "RuntimeError");
        EXPECT_NE(e.traceback().find("Traceback"), std::string::npos);
    }
}

TEST_F(Bridge, ResolveCallsRoundTrip) {
    QTemporaryDir media;
    const QString file = tlvtest::write_file(media.filePath("B001C002.mov"), "x");

    dvr::Resolve app = dvr::GetResolve();
    ASSERT_TRUE(app);
    dvr::ProjectManager pm = app.GetProjectManager();
    dvr::MediaStorage storage = app.GetMediaStorage();
    ASSERT_TRUE(pm && storage);
    // The seeded current folder is Archive, which holds only Old; after GotoRootFolder the root
    // lists the other two projects.
    EXPECT_EQ(*pm.GetProjectListInCurrentFolder(), QStringList{"Old"});
    EXPECT_TRUE(pm.GotoRootFolder());
    EXPECT_EQ(*pm.GetProjectListInCurrentFolder(), (QStringList{"Day 10", "Day 1"}));
    EXPECT_EQ(pm.GetCurrentProject().GetName(), "Day 1");
    // An unknown project gives a handle that tests false rather than raising.
    EXPECT_FALSE(pm.LoadProject("Nope"));
    dvr::Project project = pm.LoadProject("Day 1");
    ASSERT_TRUE(project);
    EXPECT_EQ(project.GetName(), "Day 1");

    dvr::MediaPool pool = project.GetMediaPool();
    dvr::Folder root = pool.GetRootFolder();
    EXPECT_EQ(root.GetName(), "Master");
    // The new sub-folder becomes current, so the import below lands in DAY 01, the root's only
    // sub-folder.
    dvr::Folder day = pool.AddSubFolder(root, "DAY 01");
    EXPECT_EQ(day.GetName(), "DAY 01");
    EXPECT_TRUE(pool.SetCurrentFolder(day));
    EXPECT_EQ(storage.AddItemListToMediaPool(file).size(), 1u);
    // A refused import (nothing there to take) answers nothing.
    EXPECT_THROW(storage.AddItemListToMediaPool(QStringList{media.filePath("gone.mov")}),
                 dvr::MissingAnswer);
    ASSERT_EQ(root.GetSubFolderList().size(), 1u);
    EXPECT_EQ(root.GetSubFolders().at(1).GetName(), "DAY 01");
    EXPECT_EQ(day.GetClipList().at(0).GetName(), "B001C002.mov");

    // The root's two seeded clips: 1 is the .mov (Video) and 2 the .wav (Audio).
    auto clips = root.GetClips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips.at(1).GetClipProperty("Type"), "Video");
    EXPECT_EQ(clips.at(2).GetClipProperty("Type"), "Audio");
    EXPECT_EQ(clips.at(1).GetClipProperty("Clip Name"), "A001C003.mov");
    EXPECT_TRUE(clips.at(1).SetMetadata({{"Scene", "12"}, {"Good Take", "1"}}));
    // An unknown metadata field answers false rather than raising.
    EXPECT_FALSE(clips.at(1).SetMetadata({{"No Such Field", "x"}}));
    EXPECT_TRUE(clips.at(1).AddFlag("Green"));
    EXPECT_TRUE(clips.at(2).AddFlag("Green"));
    EXPECT_TRUE(clips.at(2).ClearFlags("Green"));
    // The arguments are frame, colour, name, note and duration; the dump below checks the duration
    // 5.
    EXPECT_TRUE(clips.at(1).AddMarker(10, "Blue", "Mark", "note", 5));

    EXPECT_EQ(project.GetTimelineCount(), 1);
    // Timelines are indexed from 1, and the second, empty video track still counts.
    dvr::Timeline tl = project.GetTimelineByIndex(1);
    EXPECT_EQ(tl.GetName(), "Assembly");
    EXPECT_EQ(tl.GetTrackCount("video"), 2);
    auto items = tl.GetItemListInTrack("video", 1);
    ASSERT_TRUE(items && items->size() == 1);
    EXPECT_EQ((*items)[0].GetName(), "A001C003.mov");
    EXPECT_TRUE((*items)[0].AddMarker(3, "Blue", "Flicker", "", 1));

    EXPECT_EQ(project.IsRenderingInProgress(), false);
    auto jobs = project.GetRenderJobs();
    EXPECT_EQ(jobs.at(1)["JobId"], "j1");
    EXPECT_EQ(jobs.at(1)["VideoCodec"], "H.264");
    // The seeded job lasts 100: advancing 47 gives 47 percent and 53 left, reported as 53000 ms.
    g_sim->ctl({"render", "start"});
    g_sim->ctl({"render", "advance", "47"});
    EXPECT_EQ(project.IsRenderingInProgress(), true);
    json st = project.GetRenderJobStatus("j1");
    EXPECT_EQ(st["JobStatus"], "Rendering");
    EXPECT_EQ(st["CompletionPercentage"], 47);
    EXPECT_EQ(st["EstimatedTimeRemainingInMs"], 53000);
    // An unknown job id answers nothing, which the wrapper raises as MissingAnswer.
    EXPECT_THROW(project.GetRenderJobStatus("nope"), dvr::MissingAnswer);
    g_sim->ctl({"render", "finish"});
    EXPECT_EQ(project.IsRenderingInProgress(), false);
    EXPECT_EQ(project.GetRenderJobStatus("j1")["JobStatus"], "Complete");

    // Clip 0 of the dump is A001C003.mov and clip 1 the .wav, whose flag was added and then
    // cleared; folders[0] is DAY 01 holding the imported file.
    const json p = project_of(g_sim->dump(), "Day 1");
    const json& c0 = p["media_pool"]["clips"][0];
    EXPECT_EQ(c0["metadata"]["Scene"], "12");
    EXPECT_EQ(c0["flags"], json::array({"Green"}));
    EXPECT_EQ(c0["markers"][0]["duration"], 5);
    EXPECT_EQ(p["media_pool"]["clips"][1]["flags"], json::array());
    EXPECT_EQ(p["media_pool"]["folders"][0]["clips"][0]["path"], file.toStdString());
    EXPECT_EQ(p["timelines"][0]["video_tracks"][0][0]["markers"][0]["name"], "Flicker");
}

TEST_F(Bridge, ResolveAccessHandle) {
    // The user browses a sub-folder of the project manager: init sends it back to the root.
    ASSERT_TRUE(processes::resolve::status_check());
    // Projects inside sub-folders are listed with their folder path, after the root's own.
    EXPECT_EQ(DaVinciAccess::getProjects(), (QStringList{"Day 10", "Day 1", "Archive/Old"}));
    EXPECT_EQ(DaVinciAccess::getCurrentProject(), "Day 1");

    // Opening a project through the handle makes Source and Timelines under its root; a second
    // handle on Day 10 finds them instead of adding more.
    DaVinciAccess::Project h("Day 10");
    EXPECT_EQ(h.GetName(), "Day 10");
    EXPECT_EQ(DaVinciAccess::getSubfolderNames(h.RootFolder), (QStringList{"Source", "Timelines"}));
    EXPECT_EQ(h.getSourceFolder().GetName(), "Source");
    DaVinciAccess::Project again("Day 10"); // nothing added twice
    EXPECT_EQ(DaVinciAccess::getSubfolderNames(again.RootFolder).size(), 2);
    // Looking up a folder by name is case-sensitive: "source" finds nothing.
    EXPECT_FALSE(DaVinciAccess::getSubfolderByName(h.RootFolder, "source"));
    dvr::Folder a001 = h.CreateFolder(h.SourceFolder, "A001");
    EXPECT_EQ(DaVinciAccess::getSubfolderByName(h.SourceFolder, "A001")->GetName(), "A001");
    EXPECT_TRUE(h.checkConnection());

    QTemporaryDir media;
    const QString file = tlvtest::write_file(media.filePath("A001C001.mov"), "x");
    h.mediaPool.SetCurrentFolder(a001);
    EXPECT_EQ(h.AddToMediaPool(file).size(), 1u);
    // Another project is loaded: the handle no longer imports.
    DaVinciAccess::Project other("Day 1");
    EXPECT_FALSE(h.checkConnection());
    EXPECT_TRUE(h.AddToMediaPool(QStringList{file}).empty());
    // An unknown project name throws from the constructor.
    EXPECT_THROW(DaVinciAccess::Project("Nope"), std::runtime_error);
}

// Two threads plus the test's own thread each run 15 rounds of connect, list, init and open. Every
// wrong answer or exception is counted in one atomic, which must stay at 0.
TEST_F(Bridge, TwoJobThreadsAndTheInterfaceThread) {
    std::atomic<int> failures{0};
    auto worker = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            try {
                flapi::Connection c(QStringLiteral("localhost"));
                c.connect();
                if (c.job_manager().get_jobs("localhost") != QStringList{"Feature"})
                    ++failures;
                if (!DaVinciAccess::init() || DaVinciAccess::getProjects().size() != 3)
                    ++failures;
                DaVinciAccess::Project h("Day 1");
                if (!h.RootFolder || h.GetName() != "Day 1")
                    ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread a(worker, 15), b(worker, 15);
    worker(15);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Bridge, StoppedApplicationsAnswerNo) {
    // With the simulator stopped, both status checks answer false, FLAPI's connect raises and
    // GetResolve gives a handle that tests false.
    g_sim->stop();
    EXPECT_FALSE(processes::daylight::status_check());
    EXPECT_FALSE(processes::resolve::status_check());
    EXPECT_THROW(flapi::Connection(QStringLiteral("localhost")).connect(), bridge::FlapiError);
    EXPECT_FALSE(dvr::GetResolve());
    g_sim->start();
    // Seeded again after the restart, before checking that both applications answer.
    g_sim->seed(kScenario);
    EXPECT_TRUE(processes::daylight::status_check());
    EXPECT_TRUE(processes::resolve::status_check());

    // The editing application running with external scripting off answers nothing too.
    g_sim->ctl({"set", "resolve.external_scripting=false"});
    EXPECT_FALSE(processes::resolve::status_check());
}

// Both calls are delayed 30 s in the simulator and run on their own threads; the 400 ms sleep lets
// them reach it before the kill.
TEST_F(Bridge, KilledDuringACall) {
    flapi::Connection conn(QStringLiteral("localhost"));
    conn.connect();
    ASSERT_TRUE(DaVinciAccess::init());
    dvr::ProjectManager pm = DaVinciAccess::projectManager();
    g_sim->ctl({"fail", "delay", "--op", "JobManager.get_jobs", "--seconds", "30"});
    g_sim->ctl({"fail", "delay", "--op", "GetProjectListInCurrentFolder", "--seconds", "30"});

    auto jobs =
        std::async(std::launch::async, [&] { return conn.job_manager().get_jobs("localhost"); });
    auto projects =
        std::async(std::launch::async, [&] { return pm.GetProjectListInCurrentFolder(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    g_sim->kill();
    try {
        // The FLAPI call must raise with the closed-connection text rather than wait out the
        // delay.
        jobs.get();
        FAIL() << "no error";
    } catch (const bridge::FlapiError& e) {
        EXPECT_NE(std::string(e.what()).find("closed the connection"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(projects.get()); // the editing application's module answers nothing
    // Restarted so the tests after this one find the simulator running.
    g_sim->start();
}

// get_scenes is delayed 8 s, longer than the bridge waits, so the call must fail with "no answer".
TEST_F(Bridge, HungApplicationTimesOut) {
    flapi::Connection conn(QStringLiteral("localhost"));
    conn.connect();
    g_sim->ctl({"fail", "delay", "--op", "JobManager.get_scenes", "--seconds", "8"});
    try {
        conn.job_manager().get_scenes("localhost", "Feature");
        FAIL() << "no error";
    } catch (const bridge::FlapiError& e) {
        // The delayed answer would have come after 8 s: the 3 s time-out ended the call first.
        EXPECT_NE(std::string(e.what()).find("no answer"), std::string::npos) << e.what();
    }
}

} // namespace
