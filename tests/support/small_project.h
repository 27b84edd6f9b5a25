#pragma once

// A small project for the set-up from a project: a synthetic subject's problem definition,
// body definition, limits and search parameters written by the product's writers into a
// directory, and a project file naming them (entries can be left out or added). For the
// set-up tests and the program tests of -p, -mkprj and -updateprj.

#include "problem/body_definition_file.h"
#include "problem/limits_file.h"
#include "problem/problem_definition_file.h"
#include "project/project.h"
#include "project/project_file.h"
#include "project/search_parameters.h"
#include "tests/support/synthetic_subject.h"
#include "toolkit/status.h"

#include <string>

namespace test_support {

// Which definition entries the project names, and the extra entries it carries.
struct SmallProjectOptions
{
    bool bodyDefinition = true;
    bool limits = true;
    bool searchParameters = true;
    std::string rawDataFile;    // empty: no entry
    std::string globIdFile;
    std::string patternFile;
    std::string calibrationFile;
    std::string occlusionMapFile;
};

// Two independent chains under the world: the first of 9 bodies (a free root with two
// markers, eight children with one each: 30 variables, 10 markers), the second of 3 bodies
// (a free root with three markers, two children with two each: 12 variables, 7 markers).
inline SyntheticSubject twoChainSubject()
{
    std::vector<SyntheticSubject::Body> bodies;
    const auto chain = [&](const std::string& prefix, int children, std::vector<int> markers) {
        for (int b = 0; b <= children; ++b) {
            SyntheticSubject::Body body;
            body.name = prefix + std::to_string(b);
            body.parent = b == 0 ? "ReferenceSystemZero" : prefix + std::to_string(b - 1);
            body.freeRoot = b == 0;
            body.offset = {b == 0 ? 0.0f : 100.0f, 0.0f, 0.0f};
            for (int m = 0; m < markers[static_cast<std::size_t>(b)]; ++m)
                body.markers.push_back({10.0f * (m + 1), 20.0f, 5.0f * m});
            bodies.push_back(body);
        }
    };
    chain("Long", 8, {2, 1, 1, 1, 1, 1, 1, 1, 1});
    chain("Short", 2, {3, 2, 2});
    return SyntheticSubject(bodies);
}

// Writes subject's definitions as <directory>/subject.{pdf,bdf,lim,sp} and the project
// <directory>/<name>.prj naming them; returns the project's path, empty when a writer
// reported a message (left on the default status).
inline std::string writeSmallProject(const std::string& directory, const std::string& name,
                                     const SyntheticSubject& subject, const SmallProjectOptions& options = {})
{
    const std::string base = directory + "/subject";
    VtDefaultStatus.clear();
    writeProblemDefinition(subject.definition, VtStr((base + ".pdf").c_str()));
    writeBodyDefinition(subject.bodyDefinition, VtStr((base + ".bdf").c_str()), &subject.definition);
    writeLimitsFile(subject.limits, VtStr((base + ".lim").c_str()));
    if (!writeSearchParametersFile(subject.searchParameters, VtStr((base + ".sp").c_str()))) return {};
    if (VtDefaultStatus.hasMessages()) return {};

    VhProject project;
    project.setProblemDefinitionFile(VtStr((base + ".pdf").c_str()));
    if (options.bodyDefinition) project.setBodyDefinitionFile(VtStr((base + ".bdf").c_str()));
    if (options.limits) project.setLimitsFile(VtStr((base + ".lim").c_str()));
    if (options.searchParameters) project.setSearchParametersFile(VtStr((base + ".sp").c_str()));
    const auto entry = [](const std::string& value) { return value.empty() ? VtStr() : VtStr(value.c_str()); };
    project.setRawDataFile(entry(options.rawDataFile));
    project.setGlobIdFile(entry(options.globIdFile));
    project.setPatternFile(entry(options.patternFile));
    project.setCalibrationFile(entry(options.calibrationFile));
    project.setOcclusionMapFile(entry(options.occlusionMapFile));
    const std::string path = directory + "/" + name + ".prj";
    if (!writeProjectFile(project, VtStr(path.c_str()), false) || VtDefaultStatus.hasMessages()) return {};
    return path;
}

} // namespace test_support
