#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// A device as udev sees it when rules run: the node's own keys and the IDs
// found walking up to its USB device, which are its own attributes when it
// is the USB device.
struct Device {
    std::string subsystem;
    std::string kernel;
    std::string devtype;
    std::string idVendor;
    std::string idProduct;
    bool ownIds = false;
};

struct Key {
    std::string name;
    std::string op;
    std::string value;
};

using Rule = std::vector<Key>;

std::vector<Rule> readRules(const std::string& path) {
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

bool glob(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// Whether the rules give the device the uaccess tag. Fails the test on any
// key this reading does not know, so the rule cannot grow past what is checked.
bool taggedForSeatUser(const std::vector<Rule>& rules, const Device& device) {
    const std::string none;
    const std::map<std::string, std::string> values{
        {"SUBSYSTEM", device.subsystem},
        {"KERNEL", device.kernel},
        {"ENV{DEVTYPE}", device.devtype},
        {"ATTRS{idVendor}", device.idVendor},
        {"ATTRS{idProduct}", device.idProduct},
        {"ATTR{idVendor}", device.ownIds ? device.idVendor : none},
        {"ATTR{idProduct}", device.ownIds ? device.idProduct : none}};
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
                matches = matches && glob(key.value, value->second);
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

struct NodeCase {
    Device device;
    bool tagged;
};

// The usblp nodes and the USB device nodes (the usbfs nodes that libusb
// opens) of the model's printers; nothing else of theirs, nothing of
// another device.
std::vector<NodeCase> nodeCases(const std::string& vid, const std::string& pid) {
    return {
        {{"usbmisc", "lp0", "", vid, pid}, true},
        {{"usbmisc", "lp12", "", vid, pid}, true},
        {{"usb", "1-4.2", "usb_device", vid, pid, true}, true},
        {{"usb", "1-1", "usb_device", vid, pid, true}, true},
        {{"usb", "1-4.2:1.0", "usb_interface", vid, pid}, false},
        {{"usbmisc", "hiddev0", "", vid, pid}, false},
        {{"tty", "ttyUSB0", "", vid, pid}, false},
        {{"usbmisc", "lp0", "", vid, "ffff"}, false},
        {{"usbmisc", "lp0", "", "ffff", pid}, false},
        {{"usb", "1-4.2", "usb_device", vid, "ffff", true}, false},
        {{"usb", "1-4.2", "usb_device", "ffff", pid, true}, false},
    };
}

TEST(UdevRule, GrantsTheSeatUserThePrinterNodesOfTheConfiguredModelsOnly) {
    const auto rules = readRules(ISERIAL_RULE_FILE);
    ASSERT_EQ(rules.size(), 2 * kModelIds.size());
    for (const std::string& ids : kModelIds) {
        for (const NodeCase& c : nodeCases(ids.substr(0, 4), ids.substr(5, 4))) {
            SCOPED_TRACE(ids + " " + c.device.subsystem + " " + c.device.kernel + " " +
                         c.device.idVendor + ":" + c.device.idProduct);
            EXPECT_EQ(taggedForSeatUser(rules, c.device), c.tagged);
        }
    }
    EXPECT_FALSE(taggedForSeatUser(rules, {"usbmisc", "lp0", "", "04b8", "0005"}));
    EXPECT_FALSE(taggedForSeatUser(rules, {"usb", "1-3", "usb_device", "04b8", "0005", true}));
}

TEST(UdevRule, RunsBeforeTheSeatRulesApplyTheTag) {
    const std::string name = std::filesystem::path(ISERIAL_RULE_FILE).filename();
    EXPECT_LT(name, "73-seat-late.rules");
    EXPECT_TRUE(name.ends_with(".rules"));
}

}  // namespace
