/*
 * Tests the custom address a user can claim for a server, from the request to the saved file.
 * Claims and releases are first checked against the saved file and the tunnel's state; they either
 * put a command in the relay's queue or return an error event. The file changes only later, when
 * the relay's name event arrives, so the tests drive these two halves separately. The last tests
 * cover reading and writing the file itself.
 */
#include "share/address_names.hpp"

#include "json/layout.hpp"
#include "share/host_event.hpp"
#include "share/saved_address.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumenrift::share {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// No event becomes an empty string, so the tables can write "" for a request that was accepted
// without an answer.
std::string line_of(const std::optional<HostEvent>& event) { return event ? event_line(*event) : std::string(); }

std::string error_line(const std::string& message) { return event_line(event::Error{message}); }

// A server folder and a running tunnel in region `eu`, with the relay
// commands it would send collected for inspection.
class AddressNames : public ::testing::Test {
protected:
    // The members below are already built when this body runs. Replacing the sender routes the
    // handle's commands into `commands_`, where sent() finds them; `online` is what claims and
    // releases require before they send.
    AddressNames() {
        tunnel_.handle->replace_command_sender(commands_.sender);
        tunnel_.handle->running = true;
        tunnel_.handle->online = true;
    }

    const AddressScope& scope() const { return scope_; }
    tunnel::TunnelHandle& handle() { return *tunnel_.handle; }

    void save_file(const std::string& json) { write_text(folder_ / "custom-address.json", json); }
    std::string file() const { return read_text(folder_ / "custom-address.json"); }

    // The commands sent to the relay since the last call, as compact JSON.
    std::vector<std::string> sent() {
        // Empties the queue, so each case sees only its own commands. A queue item can itself be
        // empty, which is listed as "stop".
        std::vector<std::string> out;
        while (auto command = commands_.receiver.try_pop()) out.push_back(*command ? json::to_compact(**command) : "stop");
        return out;
    }

    TempFolder folder_;
    // Takes its path from `folder_`, so it must stay declared after it.
    AddressScope scope_{folder_.path(), "eu"};

private:
    tunnel::CreatedTunnel tunnel_ = tunnel::create_tunnel();
    QueueEnds<tunnel::TunnelCommand> commands_ = make_queue<tunnel::TunnelCommand>();
};

TEST_F(AddressNames, ClaimAsksTheRelayOnlyWhenTheNameCanLiveHere) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::string name;
        std::vector<std::string> sent;
        std::string answer;
    };
    // The scope's region is eu. A claim is sent if no usable name is saved or the saved name
    // belongs to eu, in which case the new name may replace it. A name saved for la is refused,
    // and so is one without a region, because that reads as the first region, `in`. Refusals must
    // leave the queue empty.
    const Case cases[] = {
        {"nothing saved", std::nullopt, "castle", {R"({"type":"claim_name","name":"castle"})"}, ""},
        {"the name goes lower case", std::nullopt, "Castle", {R"({"type":"claim_name","name":"castle"})"}, ""},
        {"a damaged file is nothing saved", "{not json", "castle", {R"({"type":"claim_name","name":"castle"})"}, ""},
        {"a released name is nothing saved", R"({"name":"","address":"","region":""})", "castle",
         {R"({"type":"claim_name","name":"castle"})"}, ""},
        {"a name of this region may be replaced", R"({"name":"old","address":"old.eu.play","region":"eu"})", "castle",
         {R"({"type":"claim_name","name":"castle"})"}, ""},
        {"a name on another region's relay", R"({"name":"old","address":"old.la.play","region":"la"})", "castle",
         {}, error_line("You already have old.la.play on another region's relay.")},
        {"a file without region belongs to the first region", R"({"name":"old","address":"old.in.play"})", "x", {},
         error_line("You already have old.in.play on another region's relay.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so a file left by the previous case would decide the next
        // one.
        std::filesystem::remove(folder_ / "custom-address.json");
        if (c.file) save_file(*c.file);
        EXPECT_EQ(line_of(on_claim(scope(), handle(), c.name)), c.answer);
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(AddressNames, ReleaseAsksTheRelayOnlyForANameOfThisRegion) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        bool released;
    };
    // Unlike a claim, a release needs a saved name: with no file, or with an emptied name even in
    // region eu, it gets the same error as a name on another region's relay.
    const Case cases[] = {
        {"a name of this region", R"({"name":"castle","address":"castle.eu.play","region":"eu"})", true},
        {"nothing saved: its region is nobody's", std::nullopt, false},
        {"a released name", R"({"name":"","address":"","region":"eu"})", false},
        {"a name on another region's relay", R"({"name":"castle","address":"castle.la.play","region":"la"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder_ / "custom-address.json");
        if (c.file) save_file(*c.file);
        const auto answer = on_release(scope(), handle());
        if (c.released) {
            EXPECT_EQ(line_of(answer), "");
            EXPECT_EQ(sent(), std::vector<std::string>{R"({"type":"release_name"})"});
        } else {
            EXPECT_EQ(line_of(answer), error_line("Your address lives on another region."));
            EXPECT_TRUE(sent().empty());
        }
    }
}

TEST_F(AddressNames, NothingIsSentBeforeTheRelayConfirmedTheRegistration) {
    save_file(R"({"name":"castle","address":"castle.eu.play","region":"eu"})");
    // `running` stays true and the saved name belongs to this region, so the missing confirmation
    // alone must cause both refusals.
    handle().online = false;
    EXPECT_EQ(line_of(on_claim(scope(), handle(), "castle")),
              error_line("Make a server public first, then pick your address."));
    EXPECT_EQ(line_of(on_release(scope(), handle())),
              error_line("Make a server public first, then remove your address."));
    EXPECT_TRUE(sent().empty());
}

TEST_F(AddressNames, AConfirmedNameIsSavedWithTheTunnelsRegion) {
    // Starts from a name in another region to show that all three fields are replaced. The event
    // carries only name and address; the region eu comes from the scope.
    save_file(R"({"name":"old","address":"old.la.play","region":"la"})");
    EXPECT_EQ(line_of(on_name_event(scope(), "castle", "castle.eu.play")),
              event_line(event::Log{"Your address is castle.eu.play"}));
    EXPECT_EQ(file(), R"({"name":"castle","address":"castle.eu.play","region":"eu"})");
    const auto saved = load_saved_address(folder_.path());
    EXPECT_EQ(saved.name, "castle");
    EXPECT_EQ(saved.address, "castle.eu.play");
    EXPECT_EQ(saved.region, "eu");
}

TEST_F(AddressNames, AConfirmedReleaseEmptiesTheFile) {
    save_file(R"({"name":"castle","address":"castle.eu.play","region":"eu"})");
    // The relay may name an address along with the release; it is not kept.
    EXPECT_EQ(line_of(on_name_event(scope(), "", "castle.eu.play")), event_line(event::Log{"Your address was removed."}));
    // The file stays, with empty fields, and the region is cleared too. Loading it gives the same
    // result as having no file.
    EXPECT_EQ(file(), R"({"name":"","address":"","region":""})");
    const auto saved = load_saved_address(folder_.path());
    EXPECT_TRUE(saved.name.empty() && saved.address.empty() && saved.region.empty());
}

TEST_F(AddressNames, AnUnwritableFolderIsReportedAndKeepsNothing) {
    // A plain file used as the folder makes every write inside it fail, whatever rights the test
    // runs with.
    write_text(folder_ / "file", "not a folder");
    const AddressScope inside_a_file{folder_ / "file", "eu"};
    const auto answer = line_of(on_name_event(inside_a_file, "castle", "castle.eu.play"));
    // rfind with position 0 can match only at the start, so this is a prefix check; the closing
    // quote is left out because the system's reason comes next.
    EXPECT_EQ(answer.rfind(R"({"event":"error","message":"Couldn't save your address: )", 0), 0u) << answer;
    // The line built from the bare prefix has the same JSON around it, so a longer answer must
    // contain extra message text.
    EXPECT_GT(answer.size(), error_line("Couldn't save your address: ").size()) << "the system's reason follows";
    EXPECT_TRUE(load_saved_address(inside_a_file.folder).name.empty());
}

TEST(SavedAddress, ReadsOnlyANamedAddress) {
    struct Case {
        const char* what;
        std::string file;
        SavedAddress expected;
    };
    // A bad region costs only the region, which becomes `in`; the match is case-sensitive, so "EU"
    // is unknown. A bad name or address discards the whole entry: with address 7, even the valid
    // name and region come back empty.
    const Case cases[] = {
        {"complete", R"({"name":"castle","address":"castle.la.play","region":"la"})", {"castle", "castle.la.play", "la"}},
        {"no region: the first region", R"({"name":"castle","address":"a"})", {"castle", "a", "in"}},
        {"unknown region: the first region", R"({"name":"castle","address":"a","region":"EU"})", {"castle", "a", "in"}},
        {"empty name", R"({"name":"","address":"a","region":"eu"})", {}},
        {"address not a string", R"({"name":"castle","address":7,"region":"eu"})", {}},
        {"not an object", R"(["castle"])", {}},
        {"not JSON", "castle", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so nothing has to be removed between them.
        TempFolder folder;
        write_text(folder / "custom-address.json", c.file);
        const auto saved = load_saved_address(folder.path());
        EXPECT_EQ(saved.name, c.expected.name);
        EXPECT_EQ(saved.address, c.expected.address);
        EXPECT_EQ(saved.region, c.expected.region);
    }
    TempFolder empty;
    EXPECT_TRUE(load_saved_address(empty.path()).name.empty()) << "a missing file";
}

TEST(SavedAddress, SavingReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
    TempFolder folder;
    // The extra key must be gone afterwards, which shows that the old content is replaced rather
    // than merged. The quotes in the new name check that it is escaped as JSON.
    write_text(folder / "custom-address.json", R"({"name":"old","address":"old.play","region":"in","extra":1})");
    ASSERT_TRUE(save_address(folder.path(), "new \"one\"", "new.play", "la"));
    EXPECT_EQ(read_text(folder / "custom-address.json"), R"({"name":"new \"one\"","address":"new.play","region":"la"})");
    // Comparing the full listing would reveal any helper file left beside the real one.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"custom-address.json"});
}

}  // namespace
}  // namespace lumenrift::share
