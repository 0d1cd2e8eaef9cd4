// The website as a browser uses it: forms posted, pages read back, and what
// the linked agent then receives from its sync.

#include "service_fixture.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>

namespace lumenrift::devstack {
namespace {

using testing::form_post;
using testing::get;
using testing::post;

// A service with one agent linked through the link page, as a person would.
class Website : public ::testing::Test {
protected:
    // Runs before each test and links agent 1. Starting a claim gives a code for the person and a
    // secret for the agent; the code is approved on the link page, and the poll with the secret
    // then returns the key. The approval has to come before the poll, because the key is read from
    // that single answer.
    Website() {
        const auto started = service.ok(post("/api/agent/claim/start", {{"platform", "linux"}, {"version", "2.0.0"}}));
        const std::string code(started.at("code").get_string());
        // EXPECT and not ASSERT, because the ASSERT macros can't be used in a constructor.
        EXPECT_EQ(service.call(form_post("/link/approve", "code=" + code)).status, 200u);
        const auto polled = service.ok(post("/api/agent/claim/poll", {{"secret", started.at("secret")}}));
        key = std::string(polled.at("key").get_string());
    }

    // The agent's sync answer.
    boost::json::object sync() const { return service.ok(get("/api/agent/sync?revision=&version=2.0.0", key)); }

    // Posts as the page's own forms do, with agent 1 filled in. The reply is returned unchecked so
    // that accepted and refused forms can both use it; a form for another agent has to be posted
    // without this helper.
    testing::HttpReply post_form(const std::string& action, const std::string& fields) const {
        return service.call(form_post("/agent/tunnels/" + action, "agent=1&" + fields));
    }

    // Sends what the agent says of its tunnels, under the agent's key. The array is the complete
    // current state: a tunnel left out of it loses the state it had.
    void report(const boost::json::value& tunnels) const {
        service.ok(post("/api/agent/report", {{"version", "2.0.0"}, {"tunnels", tunnels}}, key));
    }

    // The data of the live view for agent 1, already in the words shown to a person, such as a
    // dash where the agent reported no address.
    boost::json::object live() const { return service.ok(get("/agent/live?n=1")); }

    RunningService service;
    // Set by the constructor from the poll's answer; sync and report send it, and the page forms
    // do without it.
    std::string key;
};

// Names neither an agent nor an id, so the same fields can create a tunnel again after the first
// one is deleted.
constexpr const char* survival = "name=Survival&type=minecraft-java&localIp=127.0.0.1&localPort=25565&region=auto";

TEST_F(Website, EachChangeOnThePagesIsANewRevisionOfWhatTheAgentSyncs) {
    // One form and the state it must leave behind. The expected tunnels are the complete list and
    // not just the change, so a step that touches another tunnel by mistake fails too.
    struct Step {
        const char* action;
        std::string fields;
        const char* tunnels;   // the sync's "tunnels" afterwards
    };
    // The steps build on each other, so adding or moving one changes the lists after it. They also
    // show what a change leaves alone: saving tunnel 1 keeps it disabled, and blocking tunnel 2
    // keeps it enabled. The name " Voice chat " is stored without its outer spaces. Without a
    // block, or with player addresses off, the member is absent and not null.
    const Step steps[] = {
        {"create", survival,
         R"([{"id":1,"name":"Survival","type":"minecraft-java","localIp":"127.0.0.1","localPort":25565,"region":"auto","enabled":true}])"},
        {"create", "name=+Voice+chat+&type=udp&localIp=192.168.1.20&localPort=24454&region=eu",
         R"([{"id":1,"name":"Survival","type":"minecraft-java","localIp":"127.0.0.1","localPort":25565,"region":"auto","enabled":true},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true}])"},
        {"disable", "id=1",
         R"([{"id":1,"name":"Survival","type":"minecraft-java","localIp":"127.0.0.1","localPort":25565,"region":"auto","enabled":false},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true}])"},
        {"save", "id=1&name=Creative&type=tcp&localIp=127.0.0.1&localPort=25566&region=la",
         R"([{"id":1,"name":"Creative","type":"tcp","localIp":"127.0.0.1","localPort":25566,"region":"la","enabled":false},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true}])"},
        {"block", "id=2&reason=Reported+for+spam",
         R"([{"id":1,"name":"Creative","type":"tcp","localIp":"127.0.0.1","localPort":25566,"region":"la","enabled":false},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true,"blocked":"Reported for spam"}])"},
        {"enable", "id=1",
         R"([{"id":1,"name":"Creative","type":"tcp","localIp":"127.0.0.1","localPort":25566,"region":"la","enabled":true},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true,"blocked":"Reported for spam"}])"},
        {"unblock", "id=2",
         R"([{"id":1,"name":"Creative","type":"tcp","localIp":"127.0.0.1","localPort":25566,"region":"la","enabled":true},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true}])"},
        // Players' addresses: stored when on, gone again when off.
        {"save", "id=2&name=Voice+chat&type=udp&localIp=192.168.1.20&localPort=24454&region=eu&proxyProtocol=v2",
         R"([{"id":1,"name":"Creative","type":"tcp","localIp":"127.0.0.1","localPort":25566,"region":"la","enabled":true},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true,"proxyProtocol":"v2"}])"},
        {"save", "id=2&name=Voice+chat&type=udp&localIp=192.168.1.20&localPort=24454&region=eu&proxyProtocol=off",
         R"([{"id":1,"name":"Creative","type":"tcp","localIp":"127.0.0.1","localPort":25566,"region":"la","enabled":true},)"
         R"({"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true}])"},
        {"delete", "id=1",
         R"([{"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true}])"},
        // Ids are not reused while a higher one exists.
        {"create", survival,
         R"([{"id":2,"name":"Voice chat","type":"udp","localIp":"192.168.1.20","localPort":24454,"region":"eu","enabled":true},)"
         R"({"id":3,"name":"Survival","type":"minecraft-java","localIp":"127.0.0.1","localPort":25565,"region":"auto","enabled":true}])"},
    };
    // A newly linked agent is at revision 1. The first step must give "2", and the eleventh and
    // last "12".
    int revision = 1;
    for (const Step& step : steps) {
        const auto reply = post_form(step.action, step.fields);
        EXPECT_EQ(reply.status, 303u) << step.action << " " << step.fields << ": " << reply.body;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The tunnel number that follows is left open.
        EXPECT_EQ(reply.header("location").rfind("/agent?n=1#tunnel-", 0), 0u) << reply.header("location");
        const auto answer = sync();
        // The revision is a string in the answer, not a number. Each step must raise it by exactly
        // one.
        EXPECT_EQ(answer.at("revision"), boost::json::value(std::to_string(++revision))) << step.action;
        // Parsing both sides makes the order of an object's members irrelevant, but the order of
        // the tunnels still counts.
        EXPECT_EQ(answer.at("tunnels"), boost::json::parse(step.tunnels)) << step.action << " " << step.fields;
    }
}

TEST_F(Website, RefusedFormsComeBackAsTypedAndChangeNothing) {
    // Gives the save and block rows below a real tunnel 1 to work on, and brings the revision from
    // 1 to 2.
    ASSERT_EQ(post_form("create", survival).status, 303u);
    // One refused form with its status and the message the page must show. Messages are written as
    // they stand in the HTML, so a quotation mark around a typed value appears as &quot;.
    struct Case {
        const char* action;
        std::string fields;
        unsigned status;
        std::string message;
        std::string kept;   // what the page must still show as typed
    };
    // The create rows each have a single bad field, so the message can only come from that one.
    // The three plus signs decode to spaces and count as no name; 101 letters are one over the
    // limit. An unknown type is kept as an extra selected option, since a list can't show it
    // otherwise. Saving to the missing tunnel 9 gives 400 and keeps the typed fields, while
    // disabling it gives 404.
    const Case cases[] = {
        {"create", "name=Big&type=tcp&localIp=127.0.0.1&localPort=70000&region=auto", 400,
         "The local port must be a number from 1 to 65535.", R"(value="70000")"},
        {"create", "name=Zero&type=tcp&localIp=127.0.0.1&localPort=0&region=auto", 400,
         "The local port must be a number from 1 to 65535.", R"(value="Zero")"},
        {"create", "name=Words&type=tcp&localIp=127.0.0.1&localPort=twenty&region=auto", 400,
         "The local port must be a number from 1 to 65535.", R"(value="twenty")"},
        {"create", "name=Arena&type=quake&localIp=127.0.0.1&localPort=27960&region=auto", 400,
         "Unknown type &quot;quake&quot;. Choose Minecraft Java, Minecraft Bedrock, TCP, UDP or TCP and UDP.",
         R"(<option value="quake" selected>)"},
        {"create", "name=Far&type=tcp&localIp=127.0.0.1&localPort=1000&region=mars", 400,
         "Unknown region &quot;mars&quot;. Choose Automatic, India, Europe or Los Angeles.", R"(value="1000")"},
        {"create", "name=Real&type=tcp&localIp=127.0.0.1&localPort=1000&region=auto&proxyProtocol=v3", 400,
         "Unknown player address setting &quot;v3&quot;. Choose Off, PROXY protocol v1 or PROXY protocol v2.",
         R"(value="Real")"},
        {"create", "name=Named&type=tcp&localIp=localhost&localPort=1000&region=auto", 400,
         "The local address must be an IP address, like 127.0.0.1.", R"(value="localhost")"},
        {"create", "name=+++&type=tcp&localIp=127.0.0.1&localPort=1000&region=auto", 400, "Give the tunnel a name.",
         R"(value="1000")"},
        {"create", "name=" + std::string(101, 'n') + "&type=tcp&localIp=127.0.0.1&localPort=1000&region=auto", 400,
         "A name has at most 100 characters.", "value=\"" + std::string(101, 'n') + "\""},
        {"save", "id=1&name=Survival&type=tcp&localIp=127.0.0.1&localPort=-5&region=auto", 400,
         "The local port must be a number from 1 to 65535.", R"(value="-5")"},
        {"save", "id=9&name=Ghost&type=tcp&localIp=127.0.0.1&localPort=1000&region=auto", 400, "There is no tunnel 9.",
         R"(value="Ghost")"},
        {"block", "id=1&reason=+", 400, "Say why the tunnel is blocked.", ""},
        {"disable", "id=9", 404, "There is no tunnel 9.", ""},
        {"delete", "id=", 400, "The form named no agent and tunnel.", ""},
    };
    for (const Case& c : cases) {
        const auto reply = post_form(c.action, c.fields);
        EXPECT_EQ(reply.status, c.status) << c.action << " " << c.fields;
        // The message must follow directly on the opening of the alert, so the same words
        // elsewhere on the page don't count.
        EXPECT_NE(reply.body.find("role=\"alert\">" + c.message), std::string::npos) << c.fields << "\n" << reply.body;
        EXPECT_NE(reply.body.find(c.kept), std::string::npos) << c.fields << ": " << c.kept;
    }
    // The one accepted create made this revision 2; the fourteen refused forms must not have
    // raised it.
    EXPECT_EQ(sync().at("revision"), "2");
    // Two wrong fields: each is named.
    const auto both = post_form("create", "name=Two&type=tcp&localIp=nowhere&localPort=99999&region=auto").body;
    EXPECT_NE(both.find("The local address must be an IP address"), std::string::npos);
    EXPECT_NE(both.find("The local port must be a number"), std::string::npos);
    // Posted without post_form, which would put agent 1 in front. Agent 7 was never linked, so
    // fields that are good in themselves are refused with 404.
    EXPECT_EQ(service.call(form_post("/agent/tunnels/create", std::string("agent=7&") + survival)).status, 404u);
}

TEST_F(Website, TheLiveViewShowsTheLatestReportAndKeepsRecentLines) {
    ASSERT_EQ(post_form("create", survival).status, 303u);
    ASSERT_EQ(post_form("create", "name=Other&type=tcp&localIp=127.0.0.1&localPort=2000&region=auto").status, 303u);
    // Taken before the first report: both tunnels exist already, but the agent has said nothing of
    // them yet.
    const auto before = live();
    EXPECT_EQ(before.at("reported"), "no report yet");
    EXPECT_EQ(before.at("tunnels"), boost::json::parse(R"([{"id":1,"state":"waiting","address":"—","lines":[]},)"
                                                        R"({"id":2,"state":"waiting","address":"—","lines":[]}])"));

    report(boost::json::parse(R"([{"id":1,"state":"online","address":"127.0.0.1:4000","lines":["Starting","Online at 127.0.0.1:4000"]},)"
                              R"({"id":2,"state":"connecting","address":null,"lines":[]}])"));
    // Only tunnel 1 is in this second report. State and address come from the latest report alone,
    // while lines add up over reports: tunnel 1 keeps its two earlier lines and gains "Stopped.",
    // and tunnel 2 falls back to waiting.
    report(boost::json::parse(R"([{"id":1,"state":"off","address":null,"lines":["Stopped."]}])"));
    const auto after = live();
    // The first 12 characters are exactly "last report "; what follows is left out of the
    // comparison.
    EXPECT_EQ(after.at("reported").as_string().subview().substr(0, 12), "last report ");
    EXPECT_EQ(after.at("tunnels"),
              boost::json::parse(R"([{"id":1,"state":"off","address":"—","lines":["Starting","Online at 127.0.0.1:4000","Stopped."]},)"
                                 R"({"id":2,"state":"waiting","address":"—","lines":[]}])"))
        << "a tunnel the report leaves out has no state any more";

    boost::json::array lines;
    for (int i = 0; i < 60; ++i) lines.emplace_back("line " + std::to_string(i));
    report(boost::json::array{boost::json::object{{"id", 1}, {"state", "online"}, {"address", "127.0.0.1:4001"}, {"lines", lines}}});
    const auto view = live();
    // A reference into view, which therefore has to stay a named object for as long as the lines
    // are read.
    const auto& kept = view.at("tunnels").at(0).at("lines").as_array();
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), "line 10");
    EXPECT_EQ(kept.back(), "line 59");

    // The page itself starts with the same state, before its script runs.
    const auto page = service.call(get("/agent?n=1")).body;
    EXPECT_NE(page.find(R"(data-field="state">online</span>)"), std::string::npos);
    EXPECT_NE(page.find(R"(data-field="address">127.0.0.1:4001</dd>)"), std::string::npos);

    // What was seen of a deleted tunnel goes with it.
    ASSERT_EQ(post_form("delete", "id=1").status, 303u);
    ASSERT_EQ(post_form("create", survival).status, 303u);
    // With tunnel 1 gone, tunnel 2 is at index 0 and the new tunnel at index 1. It was made from
    // the same fields as the deleted one but has id 3 and starts without lines.
    EXPECT_EQ(live().at("tunnels").at(1), boost::json::parse(R"({"id":3,"state":"waiting","address":"—","lines":[]})"));
}

// Names come from the person or an admin, lines from the agent and the
// relays: the pages show them as text, never as markup.
TEST_F(Website, OutsideTextIsShownAsTextOnly) {
    // Sets the tunnels directly for the agent, because the page's forms refuse an unknown type or
    // region and such text could not get in through them.
    service.ok(post("/dev/agents/tunnels",
                    {{"key", key},
                     {"tunnels", boost::json::parse(R"([{"id":1,"name":"<b>x</b>","type":"tcp\"><script>t()</script>",)"
                                                    R"("localIp":"127.0.0.1","localPort":1,"region":"<i>","enabled":true,)"
                                                    R"j("blocked":"<img src=x onerror=alert(1)>"}])j")}}));
    // The letter j in the raw string's delimiter is needed: the text holds a closing parenthesis
    // followed by a quotation mark, which would end a plain raw string early.
    report(boost::json::parse(
        R"j([{"id":1,"state":"x\" onmouseover=\"alert(1)","address":"<u>a</u>","lines":["<script>alert(1)</script>"]}])j"));
    // The same texts are looked for in the agent's page, in its edit form, where values stand
    // inside attributes, and in the first page.
    for (const std::string target : {"/agent?n=1", "/agent?n=1&edit=1", "/"}) {
        const auto page = service.call(get(target)).body;
        // The live page has a script of its own, so the script tag is searched for only together
        // with the text that was put in.
        for (const std::string raw : {"<b>x</b>", "<script>t()", "<script>alert", "<img", "<u>a</u>", "<i>", "\" onmouseover"})
            EXPECT_EQ(page.find(raw), std::string::npos) << target << " shows " << raw;
    }
    // The other half of the check: the name must be there in escaped form. A page that simply left
    // the name out would pass the loop above.
    EXPECT_NE(service.call(get("/agent?n=1")).body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
}

TEST_F(Website, TheFirstPageListsLinksWaitingAndLinkedComputers) {
    // A second claim that is not approved yet, so the first page has one waiting computer, the
    // windows one, next to the linux agent linked by the constructor.
    const auto waiting = service.ok(post("/api/agent/claim/start", {{"platform", "windows"}, {"version", "2.0.0"}}));
    const std::string code(waiting.at("code").get_string());
    const auto home = service.call(get("/"));
    EXPECT_EQ(home.status, 200u);
    EXPECT_NE(home.body.find("href=\"/link?code=" + code + "\""), std::string::npos);
    EXPECT_NE(home.body.find("windows agent 2.0.0"), std::string::npos);
    EXPECT_NE(home.body.find("href=\"/agent?n=1\""), std::string::npos);
    EXPECT_NE(home.body.find("linux agent 2.0.0"), std::string::npos);

    // The code can be typed in, in any case; a wrong one is kept to correct.
    EXPECT_NE(service.call(get("/link")).body.find("name=\"code\""), std::string::npos);
    const auto wrong = service.call(get("/link?code=ABCD-EFG0"));
    EXPECT_EQ(wrong.status, 404u);
    EXPECT_NE(wrong.body.find("value=\"ABCD-EFG0\""), std::string::npos);
    EXPECT_NE(service.call(get("/link?code=" + code)).body.find("action=\"/link/approve\""), std::string::npos);

    // After approval the page leads to the new agent's tunnels.
    const auto approved = service.call(form_post("/link/approve", "code=" + code));
    // Agents are numbered in the order they were linked, so this one is 2.
    EXPECT_NE(approved.body.find("href=\"/agent?n=2\""), std::string::npos) << approved.body;
    EXPECT_EQ(service.call(get("/agent?n=2")).status, 200u);
    EXPECT_EQ(service.call(get("/agent?n=3")).status, 404u);
    // Agent 1 exists but has no tunnel 5: asking to edit a missing tunnel is answered like a
    // missing agent.
    EXPECT_EQ(service.call(get("/agent?n=1&edit=5")).status, 404u);
}

}  // namespace
}  // namespace lumenrift::devstack
