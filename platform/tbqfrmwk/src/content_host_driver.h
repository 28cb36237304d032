#pragma once
// The framework's content-host driver: when the product's base key names a script file
// ("ContentHostScript"), it drives the front object's content client through the script's
// lines after start-up, as a host application would, writing one result line per line.

class IMessagingSystem;

// Runs the script named by "ContentHostScript" (HKCU, then HKLM, under baseKey); nothing
// when the value is missing or the file cannot be read. On the user-interface thread.
void RunContentHostScript(IMessagingSystem* system, const wchar_t* baseKey);
