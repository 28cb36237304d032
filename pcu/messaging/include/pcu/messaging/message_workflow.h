#pragma once
// The product core's workflow provider: the workflow folder and the local paths of its named
// assets (pages and parameter files of the wizards and the resource center).

#include <pcu/wstring_ex.h>

namespace TBQPCU {

class WMessageWorkflow {
public:
    WMessageWorkflow();
    void SetFolder(const wchar_t* folder);
    WStringEx GetFolder() const;
    // The local path of the named asset; empty when there is none.
    virtual WStringEx GetAssetPath(const wchar_t* assetName);
    // Deletes the provider.
    void Release();

protected:
    virtual ~WMessageWorkflow();

private:
    WStringEx m_folder;
};

}  // namespace TBQPCU

// A new provider, or null when memory runs out. The product core owns it.
TBQPCU::WMessageWorkflow* CreateMessageWorkflow();
