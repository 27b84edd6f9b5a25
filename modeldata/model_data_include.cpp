#include "modeldata/model_data_include.h"

#include "modeldata/model_data_tags.h"
#include "system/environment.h"
#include "toolkit/status.h"
#include "toolkit/token_parsers.h"

#include <istream>
#include <ostream>

void VaMDInclude::read(std::istream& in)
{
    const bool complete = VaMDReadEntries(in, [&](const VtStr& tag, const VtStr& value, bool) {
        if (tag.compareNoCase("FILE_NAME") == 0) {
            fileName = value;
            fileName.expandSystemPathVariables();
        } else if (tag.compareNoCase("BODY_ID_OFFSET") == 0) {
            int32_t offset = 0;
            VtStr text = value;
            if (!VtParseIntDefault(text, offset)) {
                VtError(VtStr("Invalid value for ") + tag + ".");
                return false;
            }
            bodyIdOffset = offset;
        } else if (tag.compareNoCase("BODY_NAME_SUFFIX") == 0) {
            bodyNameSuffix = value;
        } else {
            VaMDUnrecognizedKey(tag, ".");
            return false;
        }
        return true;
    });
    if (complete && fileName.isNull()) VtError("No FILE_NAME specified.");
}

void VaMDInclude::write(std::ostream& out, const char* indent) const
{
    VtStr written = fileName;
    written.abbreviateWithSystemVariable(VtDataDirVariableName());
    out << indent << "INCLUDE {\n";
    out << indent << "  FILE_NAME: " << written << '\n';
    out << indent << "  BODY_ID_OFFSET: " << bodyIdOffset << '\n';
    out << indent << "  BODY_NAME_SUFFIX: " << bodyNameSuffix << '\n';
    out << indent << "}\n";
}
