// The upload sends what the page's summary counted, or ends in an error that names the file
// that changed on disk after the summary; after such an error the selection is analysed
// again, and a start from its new version sends the files as they are now.

#include "support/upload_rig.h"

#include "platform/file.h"
#include "support/json_field.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::field;
using test_support::pattern_bytes;
using test_support::UploadRig;

std::string changed_message(std::string_view name)
{
    return "파일이 확인한 뒤에 바뀌었습니다 (" + std::string(name) + "). 바뀐 선택을 확인한 뒤 다시 시작해 주세요.";
}

// A file of `size` bytes whose bytes are not written: a hole, then one byte.
void put_sparse(const fs::path& path, std::uint64_t size)
{
    fs::remove(path);
    auto file = platform::File::create_write(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->seek(size - 1));
    ASSERT_TRUE(file->write("x", 1));
    ASSERT_TRUE(file->close());
    ASSERT_EQ(fs::file_size(path), size);
}

void replace(const fs::path& path, std::string_view bytes)
{
    fs::remove(path);
    test_support::put_file(path, bytes);
}

void append(const fs::path& path, std::string_view bytes) { test_support::put_file(path, test_support::file_bytes(path) + std::string(bytes)); }

// What the service got in one upload's file part: the entries of an archive by name, or
// the one file under its own name; a digest for each.
std::map<std::string, std::string> received(const json& upload)
{
    const json parts = field(field(upload, "multipart"), "parts");
    const json& file = parts.back();
    std::map<std::string, std::string> out;
    if (file.contains("zip")) {
        for (const auto& e : field(field(file, "zip"), "entries"))
            out[field(e, "name").get<std::string>()] = field(e, "sha256").get<std::string>();
    } else {
        out[field(file, "filename").get<std::string>()] = field(file, "sha256").get<std::string>();
    }
    return out;
}

// The size of one upload's file part.
std::uint64_t part_size(const json& upload)
{
    const json parts = field(field(upload, "multipart"), "parts");
    return parts.back().value("size", std::uint64_t{0});
}

// The entry names and digests of files below `root` as they are now.
std::map<std::string, std::string> on_disk(const fs::path& root, const std::vector<std::string>& rels)
{
    std::map<std::string, std::string> out;
    for (const auto& rel : rels)
        out[rel] = test_support::sha256_hex(test_support::file_bytes(root / platform::path_from_utf8(rel)));
    return out;
}

// The state once the selection's version is past `version` and analysed (60 s at most).
json wait_for_new_version(const UploadRig& rig, std::uint64_t version)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const json state = rig.api("GET", "/api/local/state").body;
        if (state.value("selection_version", std::uint64_t{0}) > version && state.value("selection_ready", false))
            return state;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no new analysis of the selection: " << state.dump().substr(0, 400);
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(CountedUpload, WhatIsSentIsWhatWasCounted)
{
    const std::vector<std::string> photos = {"photos/a.jpg", "photos/b.jpg", "photos/sub/c.jpg"};
    struct Row {
        std::string_view name;
        std::vector<std::string> selected; // below the row's folder
        std::function<void(const fs::path& root)> change;
        // The names one of which the error names; none: the counted files go out.
        std::vector<std::string> named;
        // The second start, from the new analysis: the files it sends as they are now
        // (entry name, path below the row's folder), or its refusal.
        std::vector<std::pair<std::string, std::string>> again_sent = {};
        std::string again_refused = {};
    };
    const std::string nothing_selected = "공유할 파일이나 폴더를 선택해 주세요.";
    const Row rows[] = {
        {"the selected folder deleted", {"photos"}, [](const fs::path& r) { fs::remove_all(r / "photos"); },
         photos, {}, nothing_selected},
        {"one of its files deleted", {"photos"}, [](const fs::path& r) { fs::remove(r / "photos/b.jpg"); },
         {"photos/b.jpg"}, {{"photos/a.jpg", "photos/a.jpg"}, {"photos/sub/c.jpg", "photos/sub/c.jpg"}}},
        {"a file in a subfolder deleted", {"photos"}, [](const fs::path& r) { fs::remove(r / "photos/sub/c.jpg"); },
         {"photos/sub/c.jpg"}, {{"photos/a.jpg", "photos/a.jpg"}, {"photos/b.jpg", "photos/b.jpg"}}},
        {"the selected document replaced by one past the document limit", {"report.pdf"},
         [](const fs::path& r) { put_sparse(r / "report.pdf", 530'000'000); }, {"report.pdf"}, {},
         "문서·압축 파일 크기(505.4MB)가 최대 허용 한도(500MB)를 초과했습니다."},
        {"the selected document replaced by a 3 MiB one", {"report.pdf"},
         [](const fs::path& r) { replace(r / "report.pdf", pattern_bytes(3 << 20, 9)); }, {"report.pdf"},
         {{"report.pdf", "report.pdf"}}},
        {"the selected document grown by one byte", {"report.pdf"},
         [](const fs::path& r) { append(r / "report.pdf", "+"); }, {"report.pdf"}, {{"report.pdf", "report.pdf"}}},
        {"a file of the folder grown by one byte", {"photos"}, [](const fs::path& r) { append(r / "photos/a.jpg", "+"); },
         {"photos/a.jpg"},
         {{"photos/a.jpg", "photos/a.jpg"}, {"photos/b.jpg", "photos/b.jpg"}, {"photos/sub/c.jpg", "photos/sub/c.jpg"}}},
        {"a file added to the folder is left out", {"photos"},
         [](const fs::path& r) { test_support::put_file(r / "photos/new.jpg", "added after the summary"); }, {}},
        {"the selected document deleted", {"report.pdf"}, [](const fs::path& r) { fs::remove(r / "report.pdf"); },
         {"report.pdf"}, {}, nothing_selected},
        {"a selected file beside the folder deleted", {"photos", "notes.txt"},
         [](const fs::path& r) { fs::remove(r / "notes.txt"); }, {"notes.txt"},
         {{"photos/a.jpg", "photos/a.jpg"}, {"photos/b.jpg", "photos/b.jpg"}, {"photos/sub/c.jpg", "photos/sub/c.jpg"}}},
    };

    UploadRig rig;
    rig.service.script({{"POST /api/upload-document", {{"json", {{"short_code", "doc"}}}}}});
    int index = 0;
    // One row; its fatal failures end the row alone, so that every row's outcome shows.
    const auto check = [&](const Row& row) {
        const std::string dir = "row" + std::to_string(index++);
        for (std::size_t i = 0; i < photos.size(); ++i)
            rig.put(dir + "/" + photos[i], pattern_bytes(1 << 20, static_cast<unsigned>(i)));
        rig.put(dir + "/report.pdf", pattern_bytes(3015, 5));
        rig.put(dir + "/notes.txt", "notes");
        const fs::path root = rig.source(dir);
        std::vector<fs::path> paths;
        for (const auto& s : row.selected)
            paths.push_back(root / s);
        std::vector<std::string> counted;
        for (const auto& s : row.selected)
            for (const auto& p : s == "photos" ? photos : std::vector<std::string>{s})
                counted.push_back(p);
        const auto counted_content = on_disk(root, counted);

        rig.start(paths);
        const json shown = wait_for_new_version(rig, 0); // the summary the page shows
        ASSERT_TRUE(shown.value("selection_ready", false)) << shown.dump();
        const auto version = shown.value("selection_version", std::uint64_t{0});
        row.change(root);

        const auto before = rig.uploads().size();
        const auto started = rig.start_upload({{"selection_version", version}});
        ASSERT_EQ(started.status, 200) << started.body.dump();
        const json job = rig.wait_for_end();
        const auto uploads = rig.uploads();
        const std::string error = job.value("error", json()).is_string() ? job.value("error", "") : "";
        std::cout << "[ outcome ] " << row.name << ": " << job.value("phase", "") << (error.empty() ? "" : ", ")
                  << error << ", " << uploads.size() - before << " upload(s)"
                  << (uploads.size() > before ? ", " + std::to_string(received(uploads.back()).size()) + " file(s) in " +
                                                    std::to_string(part_size(uploads.back())) + " bytes"
                                              : "")
                  << "\n";
        EXPECT_TRUE(rig.leftover_archives().empty());

        if (row.named.empty()) {
            EXPECT_EQ(job.value("phase", ""), "done") << job.dump();
            ASSERT_EQ(uploads.size(), before + 1);
            EXPECT_EQ(received(uploads.back()), counted_content);
            return;
        }
        ASSERT_EQ(job.value("phase", ""), "error") << job.dump();
        bool names_one = false;
        for (const auto& name : row.named)
            names_one = names_one || error == changed_message(name);
        EXPECT_TRUE(names_one) << error;
        EXPECT_TRUE(job.value("result", json()).is_null());
        EXPECT_EQ(uploads.size(), before) << "something was sent";

        // The page shows the files as they are now, and starts from that.
        const json now = wait_for_new_version(rig, version);
        const auto again = rig.start_upload({{"selection_version", now.value("selection_version", 0)}});
        if (!row.again_refused.empty()) {
            EXPECT_EQ(again.status, 400) << again.body.dump();
            EXPECT_EQ(again.body.value("detail", ""), row.again_refused);
            return;
        }
        ASSERT_EQ(again.status, 200) << again.body.dump();
        const json second = rig.wait_for_end();
        EXPECT_EQ(second.value("phase", ""), "done") << second.dump();
        ASSERT_EQ(rig.uploads().size(), before + 1);
        std::map<std::string, std::string> want;
        for (const auto& [entry, rel] : row.again_sent)
            want[entry] = test_support::sha256_hex(test_support::file_bytes(root / platform::path_from_utf8(rel)));
        EXPECT_EQ(received(rig.uploads().back()), want);
        EXPECT_TRUE(rig.leftover_archives().empty());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        check(row);
    }
}

} // namespace
