// Camera sources: a folder of numbered pictures in the order of their numbers, timed by index ÷ fps;
// a clip timed by its frames' own times; pictures of another size rescaled with one warning; each
// unusable input an error naming it; and a live reader that keeps only the newest pictures.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/vision/camera_source.h"

namespace kv::vision {
namespace {

namespace fs = std::filesystem;

// Opens folders of pictures and clips made on the spot, reads them to the end and compares order,
// times, sizes and messages with what was written. Each picture is one flat grey whose level
// encodes its number, so Numbered and Level together tell which picture came back, even after
// rescaling or lossy coding. Every test has its own directory, whose "frames" folder is the usual
// input. The last test hands its source to a LiveCamera and takes pictures only after the reader
// has ended.
class CameraSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavori-camera-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder of this name, and its old pictures would be
    // read as frames.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "frames");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Picture n: grey level 20 * n, so its index can be read back from any pixel.
  static cv::Mat Numbered(int n, int w = 64, int h = 48) {
    // Levels stop at 255, so n can go up to 12 (240); 13 would give 260 and be clamped.
    return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(20 * n));
  }
  std::string Frames() const { return (dir_ / "frames").string(); }
  void WritePicture(const std::string& name, const cv::Mat& m) const {
    ASSERT_TRUE(cv::imwrite((dir_ / "frames" / name).string(), m));
  }
  // All three channels are equal, so the first one is enough.
  static int Level(const CameraFrame& f) { return f.bgr.at<cv::Vec3b>(f.bgr.rows / 2, f.bgr.cols / 2)[0]; }

  fs::path dir_;
};

TEST_F(CameraSourceTest, AFolderPlaysInTheOrderOfTheNumbersAtTheGivenRate) {
  // Written out of order, and sorted as text shot_10 would come before shot_2, so only sorting by
  // number gives 0, 1, 2, 10.
  for (int n : {10, 2, 1, 0}) WritePicture("shot_" + std::to_string(n) + ".png", Numbered(n));
  WritePicture("cover.png", Numbered(9));  // not numbered: not a frame
  auto source = CameraSource::Open(Frames(), 4);
  ASSERT_TRUE(source.ok()) << source.message();
  std::vector<int> levels;
  std::vector<double> times;
  while (true) {
    auto f = (*source)->Read();
    ASSERT_TRUE(f.ok()) << f.message();
    // The end is a successful read that holds no picture, which keeps it apart from an error.
    if (!*f) break;
    levels.push_back(Level(**f));
    times.push_back((*f)->time_s);
  }
  EXPECT_EQ(levels, (std::vector<int>{0, 20, 40, 200}));
  // Time follows the place in the sequence, not the number in the name: shot_10 is fourth, so 3 /
  // 4 = 0.75. Quarters are exact in binary, so plain equality works.
  EXPECT_EQ(times, (std::vector<double>{0, 0.25, 0.5, 0.75}));
  EXPECT_EQ((*source)->kind(), CameraSource::Kind::Frames);
}

TEST_F(CameraSourceTest, APictureOfAnotherSizeIsRescaledWithOneWarning) {
  WritePicture("f0.png", Numbered(1));
  // The first picture, 64x48, sets the size; this one is shrunk to it and the next enlarged.
  WritePicture("f1.png", Numbered(2, 640, 480));
  WritePicture("f2.png", Numbered(3, 8, 8));
  auto source = CameraSource::Open(Frames(), 30);
  ASSERT_TRUE(source.ok()) << source.message();
  std::vector<std::string> warnings;
  for (int i = 0; i < 3; ++i) {
    auto f = (*source)->Read();
    ASSERT_TRUE(f.ok() && *f);
    EXPECT_EQ((*f)->bgr.size(), cv::Size(64, 48));
    EXPECT_EQ(Level(**f), 20 * (i + 1));
    // Asked after every read, so a second warning for picture 2, which also differs, would be
    // counted.
    if (auto w = (*source)->TakeWarning()) warnings.push_back(*w);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("picture 1 is 640x480, not 64x48"), std::string::npos) << warnings[0];
}

TEST_F(CameraSourceTest, AClipIsTimedByItsFramesAndEnds) {
  const std::string clip = (dir_ / "clip.avi").string();
  {
    // The inner block destroys the writer, which finishes the file before it is opened for
    // reading.
    cv::VideoWriter writer(clip, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 8, cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int n = 0; n < 5; ++n) writer.write(Numbered(n + 1));
  }
  auto source = CameraSource::Open(clip);
  ASSERT_TRUE(source.ok()) << source.message();
  EXPECT_DOUBLE_EQ((*source)->fps(), 8);
  std::vector<double> times;
  while (true) {
    auto f = (*source)->Read();
    ASSERT_TRUE(f.ok());
    if (!*f) break;
    // Motion JPEG is lossy, so a grey level may come back slightly changed; neighbouring pictures
    // are 20 apart, so 3 can't confuse them.
    EXPECT_NEAR(Level(**f), 20 * ((*f)->index + 1), 3);
    times.push_back((*f)->time_s);
  }
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i / 8.0, 1e-6);
}

TEST_F(CameraSourceTest, UnusableInputsAreErrorsThatNameThem) {
  std::ofstream(dir_ / "broken.mp4") << "not a clip at all";
  WritePicture("f0.png", Numbered(1));
  std::ofstream(dir_ / "frames" / "f1.png") << "not a picture";
  fs::create_directories(dir_ / "empty");
  struct Case {
    std::string what;
    double fps;
    std::string error;
  };
  const Case cases[] = {
      {(dir_ / "missing.mp4").string(), 0, "missing.mp4: no such file"},
      {(dir_ / "broken.mp4").string(), 0, "broken.mp4: cannot open the clip"},
      {"/dev/video97", 0, "/dev/video97: no such camera device"},
      {Frames(), 0, "frames: a folder of pictures needs \"fps\""},
      {(dir_ / "empty").string(), 10, "empty: no numbered pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = CameraSource::Open(c.what, c.fps);
    ASSERT_FALSE(source.ok());
    EXPECT_NE(source.message().find(c.error), std::string::npos) << source.message();
  }
  // A picture of a folder that cannot be decoded fails when its turn comes, by its name.
  auto source = CameraSource::Open(Frames(), 10);
  ASSERT_TRUE(source.ok()) << source.message();
  // Opening succeeded despite the broken f1.png, and f0.png still reads well; the error belongs to
  // the second read alone.
  ASSERT_TRUE((*source)->Read().ok());
  auto bad = (*source)->Read();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.message().find("f1.png: cannot decode the picture"), std::string::npos) << bad.message();
}

// A reader slower than the camera gets the newest picture, never a backlog: the queue holds two.
TEST_F(CameraSourceTest, TheLiveReaderKeepsTheNewestPictures) {
  for (int n = 0; n < 12; ++n) WritePicture("f" + std::to_string(n) + ".png", Numbered(n));
  auto source = CameraSource::Open(Frames(), 1000);
  ASSERT_TRUE(source.ok());
  LiveCamera live(std::move(source).value());
  live.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!live.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(live.ended());
  // With the reader ended nothing more can arrive, so a zero wait is enough.
  auto newest = live.WaitNewest(std::chrono::milliseconds(0));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->index, 11);
  // Of 12 pictures one is delivered: 10 were pushed out of the queue of two, and picture 10 was
  // passed over when 11 was taken.
  EXPECT_EQ(live.dropped(), 11);
  // Taking the newest also emptied the queue, so no older picture follows.
  EXPECT_FALSE(live.WaitNewest(std::chrono::milliseconds(0)));
  EXPECT_TRUE(live.error().empty());
}

}  // namespace
}  // namespace kv::vision
