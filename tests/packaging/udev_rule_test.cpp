#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// A device as udev sees it when rules run: the node's own keys and the
// attributes found walking up to its USB device.
struct Device {
    std::string subsystem;
    std::string kernel;
    std::string idVendor;
    std::string idProduct;
};

struct Key {
    std::string name;
    std::string op;
    std::string value;
};

using Rule = std::vector<Key>;

std::vector<Rule> ReadRules(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::vector<Rule> rules;
    const std::regex keyPattern(R"re(([A-Z]+(?:\{\w+\})?)\s*(==|!=|\+=|=)\s*"([^"]*)")re");
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        Rule rule;
        for (std::sregex_iterator it(line.begin(), line.end(), keyPattern), end; it != end; ++it) {
            rule.push_back({(*it)[1], (*it)[2], (*it)[3]});
        }
        EXPECT_FALSE(rule.empty()) << "unreadable line: " << line;
        rules.push_back(rule);
    }
    return rules;
}

bool Glob(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// Whether the rules give the device the uaccess tag. Fails the test on any
// key this reading does not know, so the rule cannot grow past what is checked.
bool TaggedForSeatUser(const std::vector<Rule>& rules, const Device& device) {
    const std::map<std::string, std::string> values{{"SUBSYSTEM", device.subsystem},
                                                    {"KERNEL", device.kernel},
                                                    {"ATTRS{idVendor}", device.idVendor},
                                                    {"ATTRS{idProduct}", device.idProduct}};
    bool tagged = false;
    for (const Rule& rule : rules) {
        bool matches = true;
        bool tags = false;
        for (const Key& key : rule) {
            if (key.op == "==") {
                const auto value = values.find(key.name);
                if (value == values.end()) {
                    ADD_FAILURE() << "unexpected match key " << key.name;
                    return false;
                }
                matches = matches && Glob(key.value, value->second);
            } else if (key.name == "TAG" && key.op == "+=") {
                tags = tags || key.value == "uaccess";
            } else {
                ADD_FAILURE() << "unexpected key " << key.name << key.op;
                return false;
            }
        }
        tagged = tagged || (matches && tags);
    }
    return tagged;
}

const std::vector<std::string> kModelIds{ISERIAL_MODEL_IDS};

TEST(UdevRule, GrantsTheSeatUserThePrinterNodesOfTheConfiguredModelsOnly) {
    const auto rules = ReadRules(ISERIAL_RULE_FILE);
    ASSERT_EQ(rules.size(), kModelIds.size());
    for (const std::string& ids : kModelIds) {
        const std::string vid = ids.substr(0, 4);
        const std::string pid = ids.substr(5, 4);
        SCOPED_TRACE(ids);
        EXPECT_TRUE(TaggedForSeatUser(rules, {"usbmisc", "lp0", vid, pid}));
        EXPECT_TRUE(TaggedForSeatUser(rules, {"usbmisc", "lp12", vid, pid}));
        EXPECT_FALSE(TaggedForSeatUser(rules, {"usbmisc", "hiddev0", vid, pid}));
        EXPECT_FALSE(TaggedForSeatUser(rules, {"tty", "ttyUSB0", vid, pid}));
        EXPECT_FALSE(TaggedForSeatUser(rules, {"usb", "1-1", vid, pid}));
        EXPECT_FALSE(TaggedForSeatUser(rules, {"usbmisc", "lp0", vid, "ffff"}));
        EXPECT_FALSE(TaggedForSeatUser(rules, {"usbmisc", "lp0", "ffff", pid}));
    }
    EXPECT_FALSE(TaggedForSeatUser(rules, {"usbmisc", "lp0", "04b8", "0005"}));
}

TEST(UdevRule, RunsBeforeTheSeatRulesApplyTheTag) {
    const std::string name = std::filesystem::path(ISERIAL_RULE_FILE).filename();
    EXPECT_LT(name, "73-seat-late.rules");
    EXPECT_TRUE(name.ends_with(".rules"));
}

}  // namespace
