/*
 * Tests the store of public Bedrock addresses, a JSON file that maps a digest of server name and
 * device token to a host and port. Saving checks the address, merges it into the members already
 * in the file and writes only if something changed; it returns nullopt on success and an error
 * text otherwise. Loading gives an address only from a well-formed entry, and an unreadable file
 * counts as empty. The fixture gives each test a fresh folder and can tell whether the file was
 * replaced or left alone.
 */
#include "bedrock/bedrock_endpoint.hpp"
#include "json/read.hpp"
#include "support/missing_folder_text.hpp"
#include "support/temp_folder.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace lumenrift::bedrock {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

const std::string token = "lr_AbCdEfGhIjKlMnOpQrStUv-_";

TEST(BedrockEndpoint, DnsNames) {
    struct Case {
        std::string text;
        bool name;
    };
    // DNS allows at most 63 bytes in a label, so one of 64 must fail.
    const std::string label63(63, 'a');
    const Case cases[] = {
        {"in.play.example", true},
        {"a", true},
        {"A-1.b2", true},
        {"1.2.3.4", true},
        {"999.1.1.1", true},
        {"xn--bcher-kva.example", true},
        {label63 + ".example", true},
        {std::string(64, 'a') + ".example", false},
        // 4 labels of 63 and a dot between each: 255 bytes; 253 is the most.
        {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a'), true},
        {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a'), false},
        {"", false},
        {".", false},
        {".example", false},
        {"play.example.", false},
        {"play..example", false},
        {"-play.example", false},
        {"play-.example", false},
        {"play.-x", false},
        {"play_1.example", false},
        {"play example", false},
        {"[::1]", false},
        {"::1", false},
        {"h\xc3\xa9.example", false},
        {"host:19132", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dns_name(c.text), c.name) << c.text;
}

// The key is the SHA-256, in lower-case hex, of the compact JSON array of name and token. The
// quoting keeps the border between the two: "ab" with "c" and "a" with "bc" give different arrays,
// where plain joining would give the same text.
TEST(BedrockEndpoint, KeyDigestsTheJsonPair) {
    // printf '["s","t"]' | sha256sum
    EXPECT_EQ(endpoint_key("s", "t"), "eb07ca5c5913463b4cf77158529fda4b0a9e338c8e87dd0250757d8bd5a5b6e8");
    // printf '["my-server","lr_abc"]' | sha256sum
    EXPECT_EQ(endpoint_key("my-server", "lr_abc"), "a231b243538674e2383b92a77fc0718d51e6a9bc7ed782a6eef11925741b0f90");
    // printf '["a\\"b","t"]' | sha256sum: the name is escaped as JSON.
    EXPECT_EQ(endpoint_key("a\"b", "t"), "7eaaf96dd92d51c5cfba5ee6600536b15d0236ef56c047888376ebe87b5eb708");
    EXPECT_NE(endpoint_key("s", "t"), endpoint_key("t", "s"));
}

// GoogleTest builds a new fixture object for each test, so no entry carries over from one test to
// the next.
class EndpointFile : public ::testing::Test {
protected:
    TempFolder folder;
    std::filesystem::path file() const { return folder / "bedrock-endpoints.json"; }
    std::optional<BedrockEndpoint> load(std::string_view server = "s", std::string_view device = token) const {
        return load_bedrock_endpoint(folder.path(), server, device);
    }
    // A second name for the file as it is now. An atomic write renames a new
    // file in, after which the two names are no longer the same file.
    void remember_the_file() const {
        // Creating a link fails if the name exists, so an earlier one is removed first. On the
        // first call there is nothing to remove, which is no error.
        std::filesystem::remove(remembered.path() / "file");
        std::filesystem::create_hard_link(file(), remembered.path() / "file");
    }
    // Needs an earlier remember_the_file. The link also keeps the old file alive, so the system
    // cannot give its identity to the new file and make the two look the same.
    bool file_replaced() const { return !std::filesystem::equivalent(file(), remembered.path() / "file"); }

    // Kept apart from `folder`, so that the extra link does not show up when a test lists the
    // store's own files.
    TempFolder remembered;
};

TEST_F(EndpointFile, MissingFileHoldsNothing) {
    // A missing file is the normal state before the first save and reads as an empty object, not
    // as an error.
    EXPECT_TRUE(load_endpoints(folder.path()).empty());
    EXPECT_EQ(load(), std::nullopt);
}

TEST_F(EndpointFile, SaveWritesTheIndentedEntry) {
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", "t", "in.play.example", 40001), std::nullopt);
    // The exact text fixes the two-space indent, the member order and the lack of a final newline.
    // The key is the digest of "s" and "t" from the test above.
    EXPECT_EQ(read_text(file()),
              "{\n"
              "  \"eb07ca5c5913463b4cf77158529fda4b0a9e338c8e87dd0250757d8bd5a5b6e8\": {\n"
              "    \"publicHost\": \"in.play.example\",\n"
              "    \"publicPort\": 40001\n"
              "  }\n"
              "}");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"bedrock-endpoints.json"});
    EXPECT_EQ(load_bedrock_endpoint(folder.path(), "s", "t"), (BedrockEndpoint{"in.play.example", 40001}));
}

TEST_F(EndpointFile, ServersAndTokensKeepSeparateEntries) {
    const std::string other_token = "lr_ZyXwVuTsRqPoNmLkJiHgFeDc01";
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "a.example", 1), std::nullopt);
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "t", token, "b.example", 2), std::nullopt);
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", other_token, "c.example", 3), std::nullopt);
    // The first two entries share a token and the first and third share a server, so a key made
    // from either one alone would mix them up.
    EXPECT_EQ(load("s", token), (BedrockEndpoint{"a.example", 1}));
    EXPECT_EQ(load("t", token), (BedrockEndpoint{"b.example", 2}));
    EXPECT_EQ(load("s", other_token), (BedrockEndpoint{"c.example", 3}));
    EXPECT_EQ(load("u", token), std::nullopt);
    EXPECT_EQ(load_endpoints(folder.path()).size(), 3u);

    // A new address replaces the old one in its place.
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "d.example", 4), std::nullopt);
    EXPECT_EQ(load("s", token), (BedrockEndpoint{"d.example", 4}));
    const auto endpoints = load_endpoints(folder.path());
    ASSERT_EQ(endpoints.size(), 3u);
    // Boost.JSON objects keep insertion order, so the first entry still being first shows it was
    // changed in place, not removed and appended.
    EXPECT_EQ(endpoints.begin()->key(), endpoint_key("s", token));
}

TEST_F(EndpointFile, TheSameAddressIsNotWrittenAgain) {
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "in.play.example", 40001), std::nullopt);
    remember_the_file();
    const std::string content = read_text(file());
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "in.play.example", 40001), std::nullopt);
    // Comparing content could not show this, because a rewritten file would hold the same bytes.
    EXPECT_FALSE(file_replaced());

    // Host bytes and port both count.
    for (const auto& [host, port] : {std::pair<std::string, std::uint16_t>{"IN.play.example", 40001},
                                     std::pair<std::string, std::uint16_t>{"IN.play.example", 40002}}) {
        // Remembered anew in each round, as the round before replaced the file. The first round
        // changes only the case of the host; the second keeps that host and changes only the port.
        remember_the_file();
        ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, host, port), std::nullopt);
        EXPECT_TRUE(file_replaced()) << host << ":" << port;
        EXPECT_EQ(load(), (BedrockEndpoint{host, port}));
    }
}

TEST_F(EndpointFile, OtherMembersStay) {
    // "note" is no endpoint at all, yet a save must carry it over unchanged, just like the entry
    // of another server.
    write_text(file(), R"({"note":[1,{"x":null}],"zz":{"publicHost":"old.example","publicPort":7}})");
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "new.example", 19132), std::nullopt);
    const auto endpoints = json::parse_object(read_text(file()));
    ASSERT_TRUE(endpoints);
    ASSERT_EQ(endpoints->size(), 3u);
    // Members are checked in file order: the old ones keep their places and the new entry comes
    // last.
    auto member = endpoints->begin();
    EXPECT_EQ(member->key(), "note");
    EXPECT_EQ(boost::json::serialize(member->value()), R"([1,{"x":null}])");
    ++member;
    EXPECT_EQ(member->key(), "zz");
    EXPECT_EQ(boost::json::serialize(member->value()), R"({"publicHost":"old.example","publicPort":7})");
    ++member;
    EXPECT_EQ(member->key(), endpoint_key("s", token));
}

TEST_F(EndpointFile, EntriesThatDoNotCount) {
    const std::string key = endpoint_key("s", token);
    // A port must be a JSON integer from 1 to 65535, so 19132.0 and "19132" are refused although
    // they look right. The host must be a string that passes is_dns_name, and the entry itself
    // must be an object with both members.
    const std::string entries[] = {
        R"({"publicHost":"play.example","publicPort":0})",
        R"({"publicHost":"play.example","publicPort":65536})",
        R"({"publicHost":"play.example","publicPort":-1})",
        R"({"publicHost":"play.example","publicPort":19132.0})",
        R"({"publicHost":"play.example","publicPort":"19132"})",
        R"({"publicHost":"play.example"})",
        R"({"publicPort":19132})",
        R"({"publicHost":"","publicPort":19132})",
        R"({"publicHost":"play.example.","publicPort":19132})",
        R"({"publicHost":"[::1]","publicPort":19132})",
        R"({"publicHost":7,"publicPort":19132})",
        R"(["play.example",19132])",
        R"("play.example:19132")",
        R"(null)",
    };
    for (const auto& entry : entries) {
        write_text(file(), "{\"" + key + "\":" + entry + "}");
        EXPECT_EQ(load(), std::nullopt) << entry;

        // A save over it writes the good entry.
        ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "play.example", 19132), std::nullopt) << entry;
        // The broken entry neither stops the save nor leaves anything behind that would spoil the
        // next load.
        EXPECT_EQ(load(), (BedrockEndpoint{"play.example", 19132})) << entry;
    }

    // Unknown members beside the two are ignored.
    write_text(file(), "{\"" + key + R"(":{"publicPort":5,"extra":true,"publicHost":"x.example"}})");
    EXPECT_EQ(load(), (BedrockEndpoint{"x.example", 5}));
}

TEST_F(EndpointFile, UnreadableFilesAreEmpty) {
    const std::string key = endpoint_key("s", token);
    const std::string entry = "{\"" + key + R"(":{"publicHost":"a.example","publicPort":1}})";
    write_text(file(), " \n" + entry + "\n\t ");
    EXPECT_EQ(load(), (BedrockEndpoint{"a.example", 1})) << "white space around the object is fine";

    // Each content is the good entry with one thing wrong, or no JSON object at all: a byte after
    // the end, an array around it, plain words, nothing, the last brace cut off, and a leading
    // byte that is not valid UTF-8.
    for (const std::string& content : {entry + "x", std::string("[") + entry + "]", std::string("not json"),
                                       std::string(""), entry.substr(0, entry.size() - 1), std::string("\xff") + entry}) {
        write_text(file(), content);
        EXPECT_TRUE(load_endpoints(folder.path()).empty()) << content;
        EXPECT_EQ(load(), std::nullopt) << content;
    }
}

TEST_F(EndpointFile, AnOversizedFileIsIgnoredAndReplaced) {
    const std::string key = endpoint_key("s", token);
    const std::string entry = "{\"" + key + R"(":{"publicHost":"a.example","publicPort":1},"other":1})";
    const std::size_t limit = 1024 * 1024;

    // Spaces after the object are valid JSON, so size is the only thing that differs between this
    // file of 1048576 bytes and the next one.
    write_text(file(), entry + std::string(limit - entry.size(), ' '));
    EXPECT_EQ(load(), (BedrockEndpoint{"a.example", 1})) << "exactly at the limit is read";

    // One byte over the limit makes the whole file count as empty, although its JSON is still
    // valid.
    write_text(file(), entry + std::string(limit + 1 - entry.size(), ' '));
    EXPECT_TRUE(load_endpoints(folder.path()).empty());
    EXPECT_EQ(load(), std::nullopt);

    // Even the same address is written: the big file held nothing.
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "a.example", 1), std::nullopt);
    const auto endpoints = json::parse_object(read_text(file()));
    ASSERT_TRUE(endpoints);
    // The member "other" is gone as well: a file that is not read has no members to carry over,
    // unlike in OtherMembersStay.
    EXPECT_EQ(endpoints->size(), 1u) << "only the new entry";
    EXPECT_EQ(load(), (BedrockEndpoint{"a.example", 1}));
}

TEST_F(EndpointFile, InvalidAddressFromTheRelayChangesNothing) {
    ASSERT_EQ(save_bedrock_endpoint(folder.path(), "s", token, "a.example", 1), std::nullopt);
    // Taken after a good save, so the loop can show that a refused address leaves the existing
    // entry byte for byte as it was.
    const std::string content = read_text(file());
    const std::pair<std::string, std::uint16_t> bad[] = {
        {"a.example", 0}, {"", 19132}, {"a.example.", 19132}, {"::1", 19132}, {"a b", 19132}, {"a_b", 19132},
    };
    // The first pair has a good host with port 0; the others have a good port with a host that is
    // no DNS name.
    for (const auto& [host, port] : bad) {
        EXPECT_EQ(save_bedrock_endpoint(folder.path(), "s", token, host, port), "Invalid Bedrock address from relay.")
            << host << ":" << port;
        EXPECT_EQ(read_text(file()), content);
    }

    TempFolder empty;
    EXPECT_EQ(save_bedrock_endpoint(empty.path(), "s", token, "a.example", 0), "Invalid Bedrock address from relay.");
    // The address is refused before anything is written, so not even an empty store appears.
    EXPECT_TRUE(empty.names().empty());
}

TEST_F(EndpointFile, AWriteFailureGivesTheSystemsText) {
    // The system's text is returned with nothing put before it, and the missing data folder is not
    // created.
    EXPECT_EQ(save_bedrock_endpoint(folder / "missing", "s", token, "a.example", 1), testing::missing_folder_text());
    EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace lumenrift::bedrock
