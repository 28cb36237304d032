// The agreement dialog: its initialisation from the caller's members and the UI strings, the
// guarded loading of the agreement file (RTF, or text by its BOM) and the check-box state.

#include <pcu/ui/agreement_dialog.h>

#include <pcu/pcu_log.h>

#include <win/kernel.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

const int kTextId = 1017;
const int kCheckBoxId = 1049;
const int kBandId = 1012;
const UINT kBandTextString = 92;
const UINT kCheckBoxTextString = 91;

bool EndsWithRtf(const wchar_t* path) {
    const std::wstring text = path ? path : L"";
    if (text.size() < 4) return false;
    return _wcsicmp(text.c_str() + text.size() - 4, L".rtf") == 0;
}

DWORD CALLBACK ReadFromFile(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* done) {
    DWORD read = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(cookie), buffer, static_cast<DWORD>(wanted), &read, nullptr)) {
        *done = 0;
        return 1;
    }
    *done = static_cast<LONG>(read);
    return 0;
}

struct MemoryStream {
    const BYTE* data;
    size_t size;
    size_t offset;
};

DWORD CALLBACK ReadFromMemory(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* done) {
    auto* stream = reinterpret_cast<MemoryStream*>(cookie);
    const size_t left = stream->size - stream->offset;
    const size_t count = left < static_cast<size_t>(wanted) ? left : static_cast<size_t>(wanted);
    if (count) memcpy(buffer, stream->data + stream->offset, count);
    stream->offset += count;
    *done = static_cast<LONG>(count);
    return 0;
}

// The text of a plain-text agreement as UTF-16: by its BOM (UTF-8, UTF-16 LE or BE), else in
// the ANSI code page.
std::wstring DecodeText(const std::vector<BYTE>& bytes) {
    const size_t n = bytes.size();
    auto fromCodePage = [&](UINT codePage, size_t skip) {
        std::wstring text;
        if (n <= skip) return text;
        const char* start = reinterpret_cast<const char*>(bytes.data() + skip);
        const int length = static_cast<int>(n - skip);
        const int chars = ::MultiByteToWideChar(codePage, 0, start, length, nullptr, 0);
        if (chars > 0) {
            text.resize(static_cast<size_t>(chars));
            ::MultiByteToWideChar(codePage, 0, start, length, text.data(), chars);
        }
        return text;
    };
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return fromCodePage(CP_UTF8, 3);
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool bigEndian = bytes[0] == 0xFE;
        std::wstring text;
        for (size_t i = 2; i + 1 < n; i += 2) {
            text.push_back(static_cast<wchar_t>(bigEndian ? (bytes[i] << 8) | bytes[i + 1]
                                                          : bytes[i] | (bytes[i + 1] << 8)));
        }
        return text;
    }
    return fromCodePage(CP_ACP, 0);
}

}  // namespace

CLicenceDlg::CLicenceDlg(CWnd* parent) : CDialog(IDD, parent) { AfxInitRichEdit(); }

void CLicenceDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, kTextId, m_richEdit);
    DDX_Control(dx, kCheckBoxId, m_checkBox);
    DDX_Control(dx, kBandId, m_titleCaption);
}

BOOL CLicenceDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString band, box;
    band.LoadString(kBandTextString);
    box.LoadString(kCheckBoxTextString);
    m_titleCaption.SetText(band);
    m_checkBox.SetText(box);
    if (m_checkBox.m_hWnd) {
        switch (m_nCheckBoxState) {
        case 0: m_checkBox.ShowWindow(SW_HIDE); break;
        case 1:
            m_checkBox.ShowWindow(SW_SHOW);
            m_checkBox.SetChecked(true);
            break;
        case 2:
            m_checkBox.ShowWindow(SW_SHOW);
            m_checkBox.SetChecked(false);
            break;
        default: m_checkBox.SetChecked(true); break;
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    SetWindowText(m_strTitle);
    LoadAgreementFile();
    UpdateData(FALSE);
    return TRUE;
}

bool CLicenceDlg::LoadAgreementFile() {
    if (!m_richEdit.m_hWnd) return false;
    const bool rtf = EndsWithRtf(m_strFilePath);
    win::KernelHandle file = win::FileHandle(::CreateFileW(m_strFilePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // A missing or locked file shows an empty text; the user can still answer.
        WStringEx line;
        line.Format(L"CLicenceDlg::OnInitDialog - cannot open the agreement file %s (error %lu)",
                    static_cast<const wchar_t*>(m_strFilePath), ::GetLastError());
        PCULog(line, 0);
        return false;
    }
    m_richEdit.LimitText(2147483646);
    if (rtf) {
        EDITSTREAM stream = {reinterpret_cast<DWORD_PTR>(file.get()), 0, &ReadFromFile};
        m_richEdit.StreamIn(SF_RTF, stream);
        return true;
    }
    std::vector<BYTE> bytes;
    BYTE chunk[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read) bytes.insert(bytes.end(), chunk, chunk + read);
    const std::wstring text = DecodeText(bytes);
    MemoryStream memory = {reinterpret_cast<const BYTE*>(text.data()), text.size() * sizeof(wchar_t), 0};
    EDITSTREAM stream = {reinterpret_cast<DWORD_PTR>(&memory), 0, &ReadFromMemory};
    m_richEdit.StreamIn(SF_TEXT | SF_UNICODE, stream);
    return true;
}

void CLicenceDlg::OnOK() {
    if (m_nCheckBoxState != 0) m_nCheckBoxState = m_checkBox.IsChecked() ? 1 : 2;
    EndDialog(IDOK);
}

void CLicenceDlg::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CLicenceDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kCheckBoxId && (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == BN_DOUBLECLICKED)) {
            m_checkBox.SetChecked(!m_checkBox.IsChecked());
            m_checkBox.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            return 0;
        }
        break;
    case WM_DRAWITEM:
        if (wParam == static_cast<WPARAM>(kCheckBoxId)) {
            m_checkBox.DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == m_titleCaption.m_hWnd && m_titleCaption.m_hWnd) {
            return reinterpret_cast<LRESULT>(WPCU_TitleCaption::CtlColor());
        }
        break;
    case WM_PAINT:
        if (::IsIconic(m_hWnd)) {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(m_hWnd, &ps);
            ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            RECT client = {};
            GetClientRect(&client);
            const int cx = ::GetSystemMetrics(SM_CXICON);
            const int cy = ::GetSystemMetrics(SM_CYICON);
            const int x = (client.right - client.left - cx + 1) / 2;
            const int y = (client.bottom - client.top - cy + 1) / 2;
            if (m_hIcon) ::DrawIcon(dc, x, y, m_hIcon);
            ::EndPaint(m_hWnd, &ps);
            return 0;
        }
        break;
    case WM_QUERYDRAGICON: return reinterpret_cast<LRESULT>(m_hIcon);
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
