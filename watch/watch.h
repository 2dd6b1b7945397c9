#pragma once

// Watches the installed application bundle and ends the process when it is removed or renamed.
void initWatch();
