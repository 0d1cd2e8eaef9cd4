/*
 * Checks how a region is chosen: which texts count as codes, how row times become a pick, and how
 * a request, a saved address and live probes combine. The pure steps run on literal data and stub
 * probes. The tests that need the settings table point its status URLs at loopback servers through
 * a fixture that restores the process-wide settings afterwards. They then run the blocking choice,
 * the coroutine on a thread pool, or both.
 */
#include "regions/parallel_probe.hpp"
#include "regions/region_choice.hpp"
#include "regions/region_codes.hpp"
#include "regions/resolved_region.hpp"
#include "settings/settings.hpp"
#include "status_addresses.hpp"
#include "support/scripted_http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::regions {
namespace {

using testing::ScriptedHttpServer;

TEST(RegionCodes, OnlyTheThreeLowerCaseCodes) {
    for (const char* code : {"in", "eu", "la"}) {
        EXPECT_TRUE(is_region_code(code)) << code;
        EXPECT_EQ(region_by_code(code).code, code);
    }
    // Near misses of a code: wrong case, a trailing space, one letter short and one too many.
    // "auto" and the empty text are not codes either, which lets them fall through to the saved
    // address or to probing.
    for (const char* text : {"auto", "", "EU", "In", "xx", "eu ", "e", "eur"})
        EXPECT_FALSE(is_region_code(text)) << text;
    // The explicit length keeps the NUL in the view. Built from a plain C string, it would end at
    // the NUL and be the valid code "eu".
    EXPECT_FALSE(is_region_code(std::string_view("eu\0", 3)));
}

TEST(RegionChoice, FastestRowWithEarlierRowsWinningTies) {
    struct Case {
        std::vector<RowTime> times;
        std::optional<std::size_t> expected;
    };
    // A missing time never wins, but 0 is a real time: {0, none, 0} gives row 0. In {9, 4, 4} rows
    // 1 and 2 tie at 4, and the earlier index 1 is expected.
    const Case cases[] = {
        {{5, 5, 5}, 0},
        {{9, 4, 4}, 1},
        {{4, 9, 4}, 0},
        {{9, 8, 7}, 2},
        {{std::nullopt, 30, 30}, 1},
        {{12, std::nullopt, 3}, 2},
        {{0, std::nullopt, 0}, 0},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& t : c.times) shown += (t ? std::to_string(*t) : "-") + " ";
        EXPECT_EQ(fastest_row(c.times), c.expected) << shown;
    }
}

std::vector<Region> rows_named(std::vector<std::string> first_urls) {
    std::vector<Region> table;
    for (auto& url : first_urls) table.push_back(Region{"", "", {}, {std::move(url)}, ""});
    return table;
}

TEST(RegionChoice, ProbesAllRowsAtOnceAndKeepsTableOrder) {
    // Each probe waits until all three have started: run one after another,
    // they would give up and report nothing.
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    const auto times = probe_rows(rows_named({"7", "3", "5"}), [&](const std::vector<std::string>& urls) -> RowTime {
        std::unique_lock lock(mutex);
        ++started;
        all_started.notify_all();
        // Waiting releases the mutex, so the other probes can enter and count themselves. The last
        // to arrive finds the count at 3 and does not wait. The ten seconds only bound a failing
        // run.
        if (!all_started.wait_for(lock, std::chrono::seconds(10), [&] { return started == 3; })) return std::nullopt;
        // The time comes from the row's own URL, so 7, 3, 5 must come back in that order whichever
        // probe finishes first.
        return std::stoull(urls.front());
    });
    ASSERT_TRUE(times) << times.error();
    EXPECT_EQ(*times, (std::vector<RowTime>{7, 3, 5}));
}

TEST(RegionChoice, AProbeEndingInAnErrorFailsTheChoice) {
    // A throw differs from an empty time: the empty one only takes its row out of the running,
    // while this one must fail the whole result although the other two rows report 1.
    const auto times = probe_rows(rows_named({"1", "broken", "3"}), [](const std::vector<std::string>& urls) -> RowTime {
        if (urls.front() == "broken") throw std::runtime_error("unexpected");
        return 1;
    });
    EXPECT_FALSE(times);
}

// Points the table's status URLs at local servers; relay URLs and play hosts stay.
class RegionTable : public ::testing::Test {
protected:
    // Starts from the saved settings, not the current ones, so a second call replaces the first
    // one's URLs. The arguments must follow the table's row order.
    void use_status_urls(std::vector<std::string> in, std::vector<std::string> eu, std::vector<std::string> la) {
        auto changed = saved_;
        changed.regions[0].status_urls = std::move(in);
        changed.regions[1].status_urls = std::move(eu);
        changed.regions[2].status_urls = std::move(la);
        settings::replace_current(changed);
    }
    // Runs even when an ASSERT leaves the test body early, so later tests in the process don't see
    // the local URLs.
    void TearDown() override { settings::replace_current(saved_); }

    const settings::Settings saved_ = settings::current();
};

ResolvedRegion resolve_on_pool(std::string requested, std::string address_region) {
    boost::asio::io_context context;
    boost::asio::thread_pool pool(1);
    std::optional<ResolvedRegion> resolved;
    boost::asio::co_spawn(context, resolve_region_async(pool, {}, std::move(requested), std::move(address_region)),
                          [&](std::exception_ptr, ResolvedRegion region) { resolved = std::move(region); });
    // The completion handler runs on this thread inside run(), so the result needs no lock and is
    // set before it is read below.
    context.run();
    pool.join();
    return resolved.value_or(ResolvedRegion{{}, "", "never finished"});
}

TEST_F(RegionTable, ACodeOrASavedAddressPinsTheRegionWithoutTraffic) {
    ScriptedHttpServer in(ScriptedHttpServer::reply_with(200, "ok"));
    ScriptedHttpServer eu(ScriptedHttpServer::reply_with(200, "ok"));
    ScriptedHttpServer la(ScriptedHttpServer::reply_with(200, "ok"));
    use_status_urls({status_url(in)}, {status_url(eu)}, {status_url(la)});
    struct Case {
        std::string requested;
        std::string address_region;
        std::string expected;
    };
    // A valid request beats the saved address: "eu" with "la" gives "eu". Anything else yields to
    // the address, so "EU" with "in" gives "in".
    const Case cases[] = {
        {"eu", "la", "eu"}, {"la", "", "la"},   {"in", "eu", "in"},  {"auto", "la", "la"},
        {"", "eu", "eu"},   {"EU", "in", "in"}, {"xx", "la", "la"},
    };
    for (const auto& c : cases) {
        const auto chosen = resolve_region(c.requested, c.address_region, short_limit);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->code, c.expected) << c.requested << "/" << c.address_region;
    }
    EXPECT_EQ(resolve_on_pool("auto", "eu").code, "eu");
    EXPECT_TRUE(in.requests().empty() && eu.requests().empty() && la.requests().empty());
}

TEST_F(RegionTable, OtherTextsProbeAndTakeTheOnlyRegionThatAnswers) {
    ScriptedHttpServer not_found(ScriptedHttpServer::reply_with(404, ""));
    ScriptedHttpServer answering(ScriptedHttpServer::reply_with(200, "ok"));
    ScriptedHttpServer down(ScriptedHttpServer::reply_with(503, ""));
    // Gives no success whether or not the redirect is followed: it is a 302 itself and leads to a
    // 503.
    ScriptedHttpServer moved_to_down(ScriptedHttpServer::reply_with(302, "", "location: " + status_url(down) + "\r\n"));
    ScriptedHttpServer silent(std::nullopt);
    use_status_urls({refused_url(), status_url(not_found)}, {status_url(answering)},
                    {status_url(moved_to_down), status_url(silent)});
    for (const char* requested : {"auto", "", "EU", "xx"}) {
        const auto chosen = resolve_region(requested, "", short_limit);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->code, "eu") << requested;
    }
}

TEST_F(RegionTable, NothingAnswersSoTheFirstRowIsUsed) {
    ScriptedHttpServer not_found(ScriptedHttpServer::reply_with(404, ""));
    use_status_urls({refused_url(), refused_url()}, {status_url(not_found)}, {refused_url()});
    const auto& india = saved_.regions[0];

    const auto chosen = resolve_region("auto", "", short_limit);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->code, "in");

    const auto resolved = resolve_on_pool("auto", "");
    EXPECT_EQ(resolved.code, "in");
    EXPECT_EQ(resolved.play_host, india.play_host);
    ASSERT_EQ(resolved.relay_urls, india.relay_urls);
    // Guards the index below; the equality above would also hold for two empty lists.
    ASSERT_EQ(resolved.relay_urls.size(), 2u);
    EXPECT_TRUE(resolved.relay_urls[0].ends_with(":26499")) << "the direct relay is tried first";
}

TEST_F(RegionTable, TheAsynchronousChoiceCopiesTheChosenRow) {
    ScriptedHttpServer answering(ScriptedHttpServer::reply_with(200, "ok"));
    // The answering row is the last one, so "la" cannot come from the fallback to the first row.
    use_status_urls({refused_url(), refused_url()}, {refused_url()}, {status_url(answering)});
    const auto& la = saved_.regions[2];
    const auto resolved = resolve_on_pool("auto", "");
    EXPECT_EQ(resolved.code, "la");
    EXPECT_EQ(resolved.play_host, la.play_host);
    EXPECT_EQ(resolved.relay_urls, la.relay_urls);
}

}  // namespace
}  // namespace lumenrift::regions
