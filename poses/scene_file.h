#pragma once

#include "modeldata/graphic_mapping.h"
#include "modeldata/model_data.h"
#include "motion/body_scaling.h"
#include "motion/motion.h"
#include "toolkit/str.h"

// Writes model data, mapping, motion and (when the set holds a scaling or an include) body
// scalings into one text file, each section as its own writer makes it, separated by lines
// "END:". Errors go to the default status: the writability check's reasons, "Unable to
// create \"%s\".", "Unable to write model.", "Unable to write mapping.", "Unable to write
// motion.", "Unable to write scaling."; after any of them the file at path is left as it was.
// The system has no reader for this file.
void VaWriteSceneFile(const VtStr& path, const VaModelData& modelData, const VaGraphicMapping& mapping,
                      const VaMotion& motion, const VaBodyScalingList& scalings);
