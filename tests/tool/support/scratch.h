// What the command-line tests share: argument lists, JSON records, a file read whole, and a
// scratch folder for each test case.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace morvex::test {

using Args = std::vector<std::string>;
using Json = nlohmann::json;

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fixture whose each case has a folder of its own, `dir`, in the system's temporary folder:
// named after the kind of test, the process and the case, so that two runs at once (two
// checkouts, say) never share one; emptied before the case and removed after it.
class ScratchFolder : public ::testing::Test {
protected:
    explicit ScratchFolder(std::string kind) : kind_(std::move(kind)) {}

    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
        const int process = _getpid();
#else
        const int process = static_cast<int>(::getpid());
#endif
        std::string name = "morvex-" + kind_ + "-" + std::to_string(process) + "-" + info->test_suite_name() + "-" +
                           info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // UTF-8, as the tool takes paths on every platform.
    std::string path(const std::string &name) const { return (dir / std::filesystem::u8path(name)).u8string(); }

    std::filesystem::path dir;

private:
    std::string kind_;
};

} // namespace morvex::test
