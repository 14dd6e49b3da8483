// Linked into every test program that may show note pictures: the program
// ends only once the pictures' worker jobs have, so Poppler and Qt's PDF
// writer are not torn down under a formula still decoding.
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

namespace lv::test {
namespace {

class NotePicturesDone : public ::testing::Environment {
public:
    void TearDown() override {
        using namespace std::chrono_literals;
        EXPECT_TRUE(dispatch::MainLoop::runUntil([] { return NoteImagePipeline::jobsInFlight() == 0; }, 10s))
            << NoteImagePipeline::jobsInFlight() << " note picture jobs still running";
    }
};
[[maybe_unused]] const auto* const notePicturesDone =
    ::testing::AddGlobalTestEnvironment(new NotePicturesDone);

} // namespace
} // namespace lv::test
