// The files the program writes (the heartbeat, the dump, the event log) are
// written only as regular files of this user with one link: whatever else
// stands at the name is left alone, and no link is followed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app/controller_dump.h"
#include "app/heartbeat.h"
#include "app/hvraidapi.h"
#include "tests/app/support/folder_swap_at_open.h"
#include "tests/app/support/paths.h"
#include "tests/app/support/tables.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using apptest::qPath;

namespace {

const QDateTime kNow(QDate(2009, 6, 7), QTime(14, 5, 9));
const std::string kMarker = "marker: must never change\n";
constexpr uid_t kOtherUser = 65534;

EventRecord oneEvent() {
    EventRecord e;
    e.Time = kNow;
    e.Severity = 1;
    e.Source = QStringLiteral("Disk 0");
    e.Message = QStringLiteral("unplugged");
    return e;
}

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isOwnRegularFile(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_nlink == 1;
}

struct Writer {
    const char* name;
    const char* fileName;
    bool replacesASymlink;  // made anew and renamed over the name
    bool reportsRefusal;    // one stderr line when it leaves the name alone
    // Writes the file into `folder`; true when it reached the name.
    std::function<bool(const fs::path& folder)> write;
};

const Writer kWriters[] = {
    {"heartbeat", "HV.cfg", true, false,
     [](const fs::path& folder) { return writeHeartbeatFile(qPath(folder / "HV.cfg"), kNow); }},
    {"dump", "test.log", false, true,
     [](const fs::path& folder) {
         return writeControllerDump(apptest::tableOf({apptest::stripeController()}),
                                    qPath(folder / "test.log"));
     }},
    {"eventLog", "HVRaidEvent.log", false, true,
     [](const fs::path& folder) {
         CHVRaidAPI api;
         api.setDirectory(qPath(folder));
         api.writeEvent(oneEvent());
         const fs::path log = folder / "HVRaidEvent.log";
         const std::string line = eventLogLine(oneEvent()).toStdString();
         const std::string text = isOwnRegularFile(log) ? contentOf(log) : std::string();
         return text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
     }},
};

// What stands at the name before the write. `aside` is a folder beside the
// program's one, with the marker file in it; a FIFO's reader end, when the
// place opens one, is answered in `reader`.
struct Place {
    const char* name;
    bool isSymlink;
    bool writable;          // nothing, or a regular file of ours: the write goes through
    const char* needsRoot;  // why the row needs root, or nullptr
    std::function<void(const fs::path& at, const fs::path& aside, int& reader)> make;
};

const Place kPlaces[] = {
    {"nothing", false, true, nullptr, [](const fs::path&, const fs::path&, int&) {}},
    {"ownFile", false, true, nullptr,
     [](const fs::path& at, const fs::path&, int&) { std::ofstream(at) << "an earlier file\n"; }},
    {"symlinkToMarker", true, false, nullptr,
     [](const fs::path& at, const fs::path& aside, int&) { fs::create_symlink(aside / "marker", at); }},
    {"danglingSymlinkIntoFolder", true, false, nullptr,
     [](const fs::path& at, const fs::path& aside, int&) { fs::create_symlink(aside / "absent", at); }},
    {"hardLinkToMarker", false, false, nullptr,
     [](const fs::path& at, const fs::path& aside, int&) { fs::create_hard_link(aside / "marker", at); }},
    {"fifoNobodyReads", false, false, nullptr,
     [](const fs::path& at, const fs::path&, int&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"fifoWithAReader", false, false, nullptr,
     [](const fs::path& at, const fs::path&, int& reader) {
         ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
         reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
     }},
    {"symlinkToDevNull", true, false, nullptr,
     [](const fs::path& at, const fs::path&, int&) { fs::create_symlink("/dev/null", at); }},
    {"folder", false, false, nullptr,
     [](const fs::path& at, const fs::path&, int&) { fs::create_directory(at); }},
    {"deviceNode", false, false, "mknod of a device node needs root",
     [](const fs::path& at, const fs::path&, int&) {
         ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
     }},
    {"fileOfAnotherUser", false, false, "only root can give a file to another user",
     [](const fs::path& at, const fs::path&, int&) {
         std::ofstream(at) << kMarker;
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
     }},
};

// Every entry of a folder with its kind and, for a regular file, its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::file_status status = entry.symlink_status();
        entries[entry.path().filename().string()] =
            std::to_string(static_cast<int>(status.type())) +
            (status.type() == fs::file_type::regular ? ":" + contentOf(entry.path()) : std::string());
    }
    return entries;
}

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }
void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

struct Identity {
    mode_t mode = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return {};
    return {info.st_mode, info.st_ino, info.st_uid};
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class OwnedFile : public ::testing::TestWithParam<std::tuple<Writer, Place>> {};

TEST_P(OwnedFile, OnlyARegularFileOfOursIsWrittenAndNoLinkIsFollowed) {
    const auto& [writer, place] = GetParam();
    if (place.needsRoot != nullptr && ::geteuid() != 0) GTEST_SKIP() << place.needsRoot;
    // A write that waits for a FIFO's reader would never return: the
    // alarm ends a hung test instead of the suite's own time-out.
    ::alarm(60);

    hvtest::TempDir dir;
    const fs::path folder = dir / "program";
    const fs::path aside = dir / "aside";
    fs::create_directory(folder);
    fs::create_directory(aside);
    std::ofstream(aside / "marker") << kMarker;
    ::chmod((aside / "marker").c_str(), 0600);
    const fs::path at = folder / writer.fileName;
    int reader = -1;
    place.make(at, aside, reader);
    if (::testing::Test::HasFatalFailure()) return;

    const auto asideBefore = snapshot(aside);
    const Identity before = identityOf(at);
    const std::string bytesBefore = fs::is_regular_file(fs::symlink_status(at)) ? contentOf(at) : "";

    ::testing::internal::CaptureStderr();
    const bool wrote = writer.write(folder);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(snapshot(aside), asideBefore) << "the marker is unchanged, nothing new beside it";
    EXPECT_EQ(contentOf(aside / "marker"), kMarker);
    if (place.writable || (place.isSymlink && writer.replacesASymlink)) {
        EXPECT_TRUE(wrote);
        EXPECT_TRUE(isOwnRegularFile(at)) << "the link itself is replaced";
        EXPECT_EQ(err, "");
    } else {
        EXPECT_FALSE(wrote);
        EXPECT_TRUE(identityOf(at) == before) << "what stood at the name is left alone";
        if (S_ISREG(before.mode)) {
            EXPECT_EQ(contentOf(at), bytesBefore);
        }
        EXPECT_EQ(lineCount(err), writer.reportsRefusal ? 1u : 0u) << err;
        if (writer.reportsRefusal) {
            EXPECT_NE(err.find(at.string()), std::string::npos) << err;
        }
    }
    if (reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "no byte went into the FIFO";
        ::close(reader);
    }
    EXPECT_EQ(snapshot(folder).size(), 1u) << "no temporary file is left beside the name";
    ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(NamesAndPlaces, OwnedFile,
                         ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::ValuesIn(kPlaces)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Another user renames the folder away while the program runs and puts a
// link to a folder of theirs at its name. What the program writes stays in
// the folder it took: the heartbeat's and the log's at setDirectory, the
// dump's as the current folder, which has no name to be read again, so the
// swap comes in the instant before the dump's open.
struct FolderSwap {
    fs::path folder;
    fs::path moved;
    fs::path aside;

    void now() const {
        fs::rename(folder, moved);
        fs::create_directory_symlink(aside, folder);
    }
    void atOpenOf(const std::string& fileName) const {
        apptest::swapFolderAtNextOpen(folder, moved, aside, fileName);
    }
};

// The current folder for the life of the object.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(previous_, 0) << std::strerror(errno);
        EXPECT_EQ(::chdir(folder.c_str()), 0) << std::strerror(errno);
    }
    ~InFolder() {
        if (previous_ < 0) return;
        EXPECT_EQ(::fchdir(previous_), 0);
        ::close(previous_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int previous_;
};

struct Road {
    const char* name;
    const char* fileName;
    // The program's own road to its file, with the swap where it strikes.
    std::function<void(const FolderSwap& swap)> run;
};
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

const Road kRoads[] = {
    {"heartbeat", "HV.cfg",
     [](const FolderSwap& swap) {
         CHVRaidAPI api;
         api.setDirectory(qPath(swap.folder));
         swap.now();
         api.heartbeat(true);
     }},
    {"eventLog", "HVRaidEvent.log",
     [](const FolderSwap& swap) {
         CHVRaidAPI api;
         api.setDirectory(qPath(swap.folder));
         swap.now();
         api.writeEvent(oneEvent());
     }},
    {"dump", "test.log",
     [](const FolderSwap& swap) {
         const InFolder current(swap.folder);
         swap.atOpenOf("test.log");
         writeControllerDump(apptest::tableOf({apptest::stripeController()}));
     }},
};

class FolderSwapped : public ::testing::TestWithParam<Road> {};

TEST_P(FolderSwapped, TheWriteStaysInTheFolderThatWasTaken) {
    const Road& road = GetParam();
    hvtest::TempDir dir;
    const FolderSwap swap{dir / "program", dir / "program.moved", dir / "aside"};
    fs::create_directory(swap.folder);
    fs::create_directory(swap.aside);
    std::ofstream(swap.aside / "marker") << kMarker;
    const auto asideBefore = snapshot(swap.aside);

    ::testing::internal::CaptureStderr();
    road.run(swap);
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(fs::is_symlink(swap.folder)) << "the swap took place";
    EXPECT_EQ(snapshot(swap.aside), asideBefore) << "nothing reached the other user's folder";
    const fs::path written = swap.moved / road.fileName;
    EXPECT_TRUE(isOwnRegularFile(written));
    EXPECT_FALSE(contentOf(written).empty());
    EXPECT_EQ(snapshot(swap.moved).size(), 1u) << "no temporary file is left beside it";
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderSwapped, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
