// The index upload against Debian's sshd on loopback: what reaches the
// server, what stays behind locally, and that the password never goes to a
// server with another host key.
#include "skills/sftp_upload.h"

#include <gtest/gtest.h>

#include "skills/market_fixture.h"
#include "skills/sshd_fixture.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// One server is shared by the whole suite, while each test gets its own application folder,
// settings and remote file. The server's log therefore grows across tests, and log_start_ marks
// where the current test's part begins.
class SftpUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = new test::SshdServer(); }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    // A skip reason or an error ends SetUp here, and the test body then does not run. The server's
    // port and fingerprint are read only after both checks.
    if (!sshd_->skip_reason().empty()) GTEST_SKIP() << sshd_->skip_reason();
    ASSERT_TRUE(sshd_->error().empty()) << sshd_->error();
    settings_.host = "127.0.0.1";
    settings_.port = sshd_->port();
    settings_.user = test::kSftpUser;
    settings_.password = test::kSftpPassword;
    // The remote file carries the running test's name, so one test's upload cannot satisfy
    // another's check.
    settings_.remote_path =
        (sshd_->remote_dir() /
         (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json"))
            .string();
    log_start_ = sshd_->log().size();
    settings_.host_key = sshd_->fingerprint();
    // Without a local list every upload would stop before it connects, so each test starts with
    // one in place.
    test::write_text(local(), list_);
  }
  fs::path local() const { return app_data_ / "skills_upload.json"; }
  // The callback reads settings_ when it is called, so a test can change a setting between two
  // uploads.
  Result<std::string> upload() {
    return upload_skills_json(app_data_, [this] { return Result<UploadSettings>(settings_); });
  }

  static test::SshdServer* sshd_;
  fs::path app_data_ = test::make_temp_dir("appdata");
  UploadSettings settings_;
  size_t log_start_ = 0;
  // Not JSON on purpose: the list goes up unchanged, never parsed.
  const std::string list_ = "{\n  \"total\": 1,\n  \"skills\": [ 技能 \x01 not json";
};

test::SshdServer* SftpUpload::sshd_ = nullptr;

TEST_F(SftpUpload, ReplacesThePublishedFileAndThenDeletesTheLocalList) {
  test::write_text(settings_.remote_path, "old index");
  auto got = upload();
  ASSERT_TRUE(got) << got.error() << "\n" << sshd_->log();
  EXPECT_EQ(*got, "上传成功！");
  EXPECT_EQ(test::read_text(settings_.remote_path), list_);
  // The upload leaves no file under the temporary name beside the published one.
  EXPECT_FALSE(fs::exists(settings_.remote_path + ".tmp"));
  EXPECT_FALSE(fs::exists(local()));

  // Success has deleted the local list, so a second upload finds nothing to send.
  auto again = upload();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "未找到 skills_upload.json，请先添加/删除技能");
}

TEST_F(SftpUpload, AnotherHostKeyStopsBeforeThePasswordIsSent) {
  settings_.host_key = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto got = upload();
  ASSERT_FALSE(got);
  // The failure belongs to the handshake, before authentication, and its message names the
  // fingerprint that the server really showed.
  EXPECT_EQ(got.error().rfind("SSH握手失败: ", 0), 0u) << got.error();
  EXPECT_NE(got.error().find(sshd_->fingerprint()), std::string::npos) << got.error();
  EXPECT_TRUE(fs::exists(local()));
  // The fingerprint is compared as bytes: another case is another key.
  std::string lowered = sshd_->fingerprint();
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  settings_.host_key = lowered;
  EXPECT_FALSE(upload());
  const std::string log = sshd_->log().substr(log_start_);
  // sshd logs both accepted and failed attempts with "password for", so this text covers either
  // outcome. Only this test's part of the log is searched, because other tests do send passwords.
  EXPECT_EQ(log.find("password for"), std::string::npos) << log;
  // The same log does show a password that was sent.
  settings_.host_key = sshd_->fingerprint();
  settings_.password = "wrong-password";
  EXPECT_FALSE(upload());
  EXPECT_NE(sshd_->log().substr(log_start_).find("Failed password for"), std::string::npos);
}

TEST_F(SftpUpload, AFailedUploadKeepsTheLocalList) {
  struct Case {
    std::string what;
    std::function<void(UploadSettings&)> change;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"wrong password", [](UploadSettings& s) { s.password = "wrong-password"; }, "SSH认证失败: "},
      {"missing folder",
       [](UploadSettings& s) { s.remote_path = "/nonexistent-folder/skills.json"; },
       "创建远程文件失败: [-31] no such file"},
  };
  for (const auto& c : cases) {
    UploadSettings keep = settings_;
    c.change(settings_);
    auto got = upload();
    // The settings are restored before the assertions, so the next case differs from the working
    // ones in its own change only.
    settings_ = keep;
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().rfind(c.prefix, 0), 0u) << c.what << ": " << got.error();
    EXPECT_EQ(test::read_text(local()), list_) << c.what;
  }
  EXPECT_FALSE(fs::exists(settings_.remote_path));
}

// These need no sshd.
TEST(SftpUploadOffline, NoLocalListMeansNoConnection) {
  // A real listener is used so that an attempt to connect would be counted.
  test::HttpStandIn listener;
  bool asked = false;
  auto got = upload_skills_json(test::make_temp_dir("appdata"), [&] {
    asked = true;
    UploadSettings s;
    s.host = "127.0.0.1";
    s.port = listener.port();
    return Result<UploadSettings>(s);
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "未找到 skills_upload.json，请先添加/删除技能");
  // The local list is looked for before the settings are requested.
  EXPECT_FALSE(asked);
  EXPECT_EQ(listener.connection_count(), 0u);
}

TEST(SftpUploadOffline, ClosedPortAndRefusedSettings) {
  const fs::path dir = test::make_temp_dir("appdata");
  test::write_text(dir / "skills_upload.json", "{}");
  UploadSettings s;
  s.host = "127.0.0.1";
  // Nothing listens on this port, so Linux answers with error 111, connection refused.
  s.port = test::unused_loopback_port();
  s.user = "u";
  s.password = "p";
  s.remote_path = "/x";
  s.host_key = "SHA256:x";
  auto got = upload_skills_json(dir, [&] { return Result<UploadSettings>(s); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "连接服务器失败: Connection refused (os error 111)");

  // An error from the settings callback is passed on unchanged.
  got = upload_skills_json(dir, [] { return Result<UploadSettings>(Err("上传设置不完整")); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "上传设置不完整");
  EXPECT_TRUE(fs::exists(dir / "skills_upload.json"));
}

TEST(SftpUploadOffline, FingerprintForm) {
  // The bytes run from 0 to 31. The first three, 0, 1 and 2, split into the six-bit values 0, 0, 4
  // and 2, which are the leading "AAEC".
  unsigned char digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i);
  // 32 bytes are 43 base64 characters with the padding dropped.
  EXPECT_EQ(sha256_fingerprint(digest), "SHA256:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
}

}  // namespace
}  // namespace tarnwick
