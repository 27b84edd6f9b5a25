#pragma once

// Fills the client-link entries of the parameter services table (the disabled-camera report).
// Called once by the program at start-up; calling it again does no harm.
void installParamsClientServices();
