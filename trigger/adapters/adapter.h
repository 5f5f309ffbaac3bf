// One script adapter per file in this folder: trigger/adapters/<AdapterName>.cpp defines
//
//     QZ_SCRIPT_ADAPTER(<AdapterName>) { lib.addClass(...); ... }
//
// and nothing else is needed: the build lists every file of the folder and provides each
// adapter to the registry under its file name; TqzInterpreter::adapterOrder() decides where it
// runs. Code that several adapters share lives in trigger/ itself.
#pragma once

#include "platform/script/adapter_registry.h"
#include "platform/script/host.h"

#define QZ_SCRIPT_ADAPTER(name) void qzScriptAdapter_##name(qz::script::HostLibrary& lib)
// The declaration the build's index of the adapters writes for each file.
#define QZ_SCRIPT_ADAPTER_DECLARATION(name) QZ_SCRIPT_ADAPTER(name);
