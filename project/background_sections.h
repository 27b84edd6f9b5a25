#pragma once

#include "project/project.h"
#include "toolkit/str.h"

#include <ostream>

class VtAbstractEnv;

// The project's footage blocks: BACKGROUND_MOVIE (a movie for the capture cameras) and
// ADDITIONAL_CAMERA (a camera with its own camera file, motion and footage). Keys are
// compared exactly; paths are expanded from the environment the reader is given.

// Reads a BACKGROUND_MOVIE body into movie (which should start at its defaults). Stops at
// the first error; without MOVIE the error "No MOVIE specified.". False on any error (on
// the default status).
bool readBackgroundMovie(VhProject::BackgroundSettings& movie, const VtStr& body,
                         VtAbstractEnv& environment);
// Reads an ADDITIONAL_CAMERA body into a camera that starts at its defaults. Errors and
// warnings go to the default status; the caller decides by its newest message.
void readAdditionalCamera(VhProject::AdditionalCamera& camera, const VtStr& body,
                          VtAbstractEnv& environment);

// The BACKGROUND_MOVIE block of a project, written only when the movie path is set.
void writeBackgroundMovie(std::ostream& out, const VhProject::BackgroundSettings& movie);
void writeAdditionalCamera(std::ostream& out, const VhProject::AdditionalCamera& camera);

// --- Steps ---

// Applies one setting key (FRAME_OFFSET, ZOOM_FACTOR, X_OFFSET, Y_OFFSET, OVERSCAN,
// TIME_SCALING, ROTATION, CYCLE, ENABLED, IS_FILM_PLATE). False when key is none of them.
// A value that does not fit gives "Invalid value for <key>." (error) and true.
bool parseBackgroundSetting(VhProject::BackgroundSettings& settings, const VtStr& key,
                            const VtStr& value);
// The setting lines, each led by indent, in their fixed order; defaults are left out where
// the format allows.
void writeBackgroundSettings(std::ostream& out, const VhProject::BackgroundSettings& settings,
                             const VtStr& indent);
