#pragma once
// A Fetcher for tests: serves the texts of `files` by URL, "404" for the rest, and
// remembers what it was asked for.
#include "vrml/Url.h"

#include <map>
#include <string>
#include <vector>

namespace vistaro::vrml::test {

struct MapFetcher : Fetcher {
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    bool fetch(const std::string &url, std::string &data, std::string &error) override
    {
        asked.push_back(url);
        auto it = files.find(url);
        if (it == files.end()) {
            error = "404";
            return false;
        }
        data = it->second;
        return true;
    }
};

} // namespace vistaro::vrml::test
