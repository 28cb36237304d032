#pragma once
// CDamQuery: the content client's cache of one user-action query: its arguments, the asset ids
// still to fetch, and every hit fetched so far, from which pages are served.

#include <windows.h>

#include <msxml2.h>

#include <vector>

#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

class CDamQuery {
public:
    CDamQuery();
    virtual ~CDamQuery();
    CDamQuery(const CDamQuery&) = delete;
    CDamQuery& operator=(const CDamQuery&) = delete;

    // Stores a query: names are read up to their null entry, one value per name (a missing
    // value counts as empty); null texts count as empty.
    void Set(int action, const wchar_t* searchText, const wchar_t* const* fieldNames, const wchar_t* const* fieldValues,
             int sortOrder, const wchar_t* filterText);
    // False while this cache holds no query; else every argument compared exactly.
    bool Equals(const CDamQuery& other) const;
    // No pending ids, total unknown (-1), an empty results document.
    void ResetResults();
    // Appends the batch's hits (multiRef elements) to the results; the first batch of a query
    // with an unknown total sets the total to its hit count.
    void AppendResults(IXMLDOMDocument2* batch);
    // True when the results hold hits start .. start + count - 1 (numbered from 1).
    bool HasRange(int start, int count) const;
    // A new results document in result holding copies of hits n with start <= n < start + count.
    bool CopyRange(PCUXmlDocument& result, int start, int count) const;

    // The number of hits fetched so far.
    int GetResultCount() const;
    int GetTotal() const noexcept { return m_total; }
    void SetTotal(int total) noexcept { m_total = total; }
    bool IsValid() const noexcept { return m_valid; }
    int GetAction() const noexcept { return m_action; }
    int GetSortOrder() const noexcept { return m_sortOrder; }
    const WStringEx& GetSearchText() const noexcept { return m_searchText; }
    const WStringEx& GetFilterText() const noexcept { return m_filterText; }
    const std::vector<WStringEx>& GetFieldNames() const noexcept { return m_fieldNames; }
    const std::vector<WStringEx>& GetFieldValues() const noexcept { return m_fieldValues; }
    // Ids whose assets have not been fetched yet, in answer order. An id leaves the list only
    // once the batch that asked for it succeeded.
    std::vector<WStringEx>& PendingIds() noexcept { return m_pendingIds; }
    IXMLDOMDocument2* GetResults() const noexcept { return m_results.get(); }

    // A new document holding the empty results envelope (soapenv:Envelope/Body/
    // searchByUserActionResponse/response/nodes); false when none could be made.
    static bool MakeResultsTemplate(PCUXmlDocument& document);

private:
    int m_action = 0;
    WStringEx m_searchText;
    std::vector<WStringEx> m_fieldNames;
    std::vector<WStringEx> m_fieldValues;
    std::vector<WStringEx> m_pendingIds;
    int m_sortOrder = 0;
    WStringEx m_filterText;
    int m_total = -1;
    bool m_valid = false;
    PCUXmlDocument m_results;
};
