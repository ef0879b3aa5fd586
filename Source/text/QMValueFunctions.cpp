/*
 * Implements list, array, variable, stack and vector calculations that read their arguments from
 * `parameters` and put their answer into `result`. The list and vector functions work only on
 * values parsed for the call, while arrays, variables and stacks live in the thread-local
 * `g_arrays`, `g_variables` and `g_stacks` and so outlast it. InitPluginThreadLocals has to run on
 * the thread before any of those three is touched; the array functions mostly get this through
 * ArrayAt. Every function returns 0, so a bad index or an absent name shows only in the result,
 * never as an error code.
 */
#include "QMValueFunctions.h"

#include "QMArrays.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMThreadLocals.h"
#include "QMValueList.h"
#include "QMVariables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using ValueList = QMValueList<std::string>;

const std::string kCR = "\r";

ValueList ListOf(const std::string& text, bool caseSensitive) { return ValueList(text, kCR, caseSensitive, false); }

// The array a user's number (read as a 0-based index) names, or nullptr when it is out of range.
ValueList* ArrayAt(long index) {
    // Callers such as QM_ArrayDelete touch `g_arrays` straight after this call and rely on the
    // initialisation done here.
    InitPluginThreadLocals();
    // The cast turns a negative index into a huge one, so this single comparison rejects both
    // ends: index -1 fails just as an index equal to the size does.
    if (std::size_t(index) >= g_arrays.size()) return nullptr;
    // The pointer is borrowed: `g_arrays` keeps the ownership, and erasing the entry can leave the
    // pointer dangling.
    return g_arrays[std::size_t(index)].get();
}

// The value a 0-based index names within an array, or nullptr when it is out of range.
std::string* ValueAt(ValueList& array, long index) {
    if (std::size_t(index) >= array.values.size()) return nullptr;
    // Points into the stored array itself, so QM_ArrayChangeValue can write through it.
    return &array.values[std::size_t(index)];
}

}  // namespace

// ---- value lists ----------------------------------------------------------------------------------

fmx::errcode QM_ValuesUnique(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const bool caseSensitive = ParameterAsBoolean(parameters, 1, true);
    // The temporary shared pointer keeps the list alive until this whole statement has ended.
    SetResult(ParameterAsValueList(parameters, 0, caseSensitive, true)->Unique(), result);
    return 0;
}

fmx::errcode QM_ValuesFilterOut(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const bool caseSensitive = ParameterAsBoolean(parameters, 2, true);
    const ValueList list = ListOf(ParameterAsUTF8String(parameters, 0), caseSensitive);
    const ValueList filter = ListOf(ParameterAsUTF8String(parameters, 1), caseSensitive);
    SetResult(list.FilterOut(filter), result);
    return 0;
}

fmx::errcode QM_ValuesContainsDuplicates(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                         fmx::Data& result) {
    const bool caseSensitive = ParameterAsBoolean(parameters, 1, true);
    SetResultNumber(result, ListOf(ParameterAsUTF8String(parameters, 0), caseSensitive).ContainsDuplicates() ? 1 : 0);
    return 0;
}

fmx::errcode QM_ValuesSort(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const bool ascending = ParameterAsBoolean(parameters, 1, true);
    const bool numeric = ParameterAsBoolean(parameters, 2, false);
    SetResult(ListOf(ParameterAsUTF8String(parameters, 0), true).Sort(ascending, numeric), result);
    return 0;
}

fmx::errcode QM_ValuesTimesDuplicated(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    // A missing count is read as 0; the sign is tested below, before the cast to unsigned could
    // turn -1 into a huge count.
    const long times = ParameterAsLong(parameters, 1, 0);
    const ValueList list = ListOf(ParameterAsUTF8String(parameters, 0), true);
    // No value occurs a negative number of times.
    SetResultValueList(times < 0 ? std::vector<std::string>() : list.TimesDuplicated((unsigned long)times).values,
                       result);
    return 0;
}

fmx::errcode QM_ValuesTrim(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::shared_ptr<ValueList> list = ParameterAsValueList(parameters, 0, true, true);
    list->Trim();
    SetResultValueList(list->values, result);
    return 0;
}

// ---- arrays ---------------------------------------------------------------------------------------

fmx::errcode QM_ArraySetFromValueList(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const bool retainEmpty = ParameterAsBoolean(parameters, 1, false);
    std::shared_ptr<ValueList> list = ParameterAsValueList(parameters, 0, false, retainEmpty);
    InitPluginThreadLocals();
    g_arrays.push_back(std::move(list));
    // The size after the push is the new array's 1-based number: with two arrays stored, the next
    // one answers 3.
    SetResultNumber(result, double(g_arrays.size()));
    return 0;
}

fmx::errcode QM_ArrayGetSize(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    // An array number out of range leaves the result unset, which differs from the 0 of an array
    // without values.
    if (const ValueList* array = ArrayAt(ParameterAsIndex(parameters, 0, 0))) {
        SetResultNumber(result, double(array->values.size()));
    }
    return 0;
}

fmx::errcode QM_ArrayGetValue(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const long valueIndex = ParameterAsIndex(parameters, 1, 0);
    const std::string* value = nullptr;
    if (ValueList* array = ArrayAt(ParameterAsIndex(parameters, 0, 0))) value = ValueAt(*array, valueIndex);
    // A bad array number, a bad value number and a stored empty value all answer the empty text
    // alike.
    SetResult(value != nullptr ? *value : std::string(), result);
    return 0;
}

fmx::errcode QM_ArrayDelete(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    const long index = ParameterAsIndex(parameters, 0, 0);
    // ArrayAt has proved the index to be in range, so the iterator arithmetic is valid. Later
    // arrays move down by one: after deleting number 2 of 3, the former number 3 answers to 2, and
    // numbers kept by a caller must be adjusted.
    if (ArrayAt(index) != nullptr) g_arrays.erase(g_arrays.begin() + index);
    return 0;
}

fmx::errcode QM_ArrayFind(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string value = ParameterAsUTF8String(parameters, 1);
    if (const ValueList* array = ArrayAt(ParameterAsIndex(parameters, 0, 0))) {
        SetResultValueList(array->Find(value).values, result);
    }
    return 0;
}

fmx::errcode QM_ArrayChangeValue(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const long valueIndex = ParameterAsIndex(parameters, 1, 0);
    std::string newValue = ParameterAsUTF8String(parameters, 2);
    if (ValueList* array = ArrayAt(ParameterAsIndex(parameters, 0, 0))) {
        std::string* value = ValueAt(*array, valueIndex);
        if (value != nullptr) *value = std::move(newValue);
        // Three answers are possible: 1 when the value was replaced, 0 when the array has no such
        // value, and an unset result when the array itself is not there.
        SetResultNumber(result, value != nullptr ? 1 : 0);
    }
    return 0;
}

// ---- variables and stacks -------------------------------------------------------------------------

fmx::errcode QM_VariableSet(short id, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string name = ParameterAsUTF8String(parameters, 0);
    if (name.empty()) return 0;
    InitPluginThreadLocals();
    if (id == FunctionId::QM_VariableGet) {
        const auto found = g_variables.find(name);
        SetResult(found != g_variables.end() ? found->second : std::string(), result);
        return 0;
    }
    std::string value = ParameterAsUTF8String(parameters, 1);
    // Setting the empty text removes the entry, which keeps the map free of empty values; reading
    // the name then gives the empty text anyway.
    if (value.empty()) {
        g_variables.erase(name);
        return 0;
    }
    // The result is set first because the move on the next line leaves `value` unspecified.
    SetResult(value, result);
    g_variables[name] = std::move(value);
    return 0;
}

fmx::errcode QM_StackPush(short id, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string name = ParameterAsUTF8String(parameters, 0);
    if (name.empty()) return 0;
    InitPluginThreadLocals();
    switch (id) {
        case FunctionId::QM_StackPush: {
            std::string value = ParameterAsUTF8String(parameters, 1);
            SetResult(value, result);
            // Indexing the map creates the stack on the first push to a name.
            g_stacks[name].push(std::move(value));
            break;
        }
        case FunctionId::QM_StackPop: {
            // Neither popping nor counting makes a stack.
            const auto found = g_stacks.find(name);
            // Popping the last text leaves an empty stack in the map, so both an absent name and
            // an empty stack must be caught before `top`, which is undefined on an empty stack.
            if (found == g_stacks.end() || found->second.empty()) break;
            SetResult(found->second.top(), result);
            found->second.pop();
            break;
        }
        case FunctionId::QM_StackCount: {
            const auto found = g_stacks.find(name);
            SetResultNumber(result, found == g_stacks.end() ? 0 : double(found->second.size()));
            break;
        }
        case FunctionId::QM_StackDelete: g_stacks.erase(name); break;
        default: break;
    }
    return 0;
}

// ---- vectors --------------------------------------------------------------------------------------

fmx::errcode QM_VectorDotProduct(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::vector<double> a = ParameterAsNumberList(parameters, 0);
    const std::vector<double> b = ParameterAsNumberList(parameters, 1);
    double sum = 0;
    // Surplus numbers of the longer list are ignored: (1, 2, 3) and (4, 5) give 4 + 10 = 14.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += a[i] * b[i];
    SetResultNumber(result, sum);
    return 0;
}

fmx::errcode QM_VectorEuclideanDistance(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                        fmx::Data& result) {
    const std::vector<double> a = ParameterAsNumberList(parameters, 0);
    const std::vector<double> b = ParameterAsNumberList(parameters, 1);
    const std::size_t count = std::min(a.size(), b.size());
    double largest = 0;
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    // Equal or empty lists end here with 0. An infinite difference also ends here, since frexp
    // yields no usable exponent for infinity.
    if (largest == 0 || std::isinf(largest)) {
        SetResultNumber(result, largest);
        return 0;
    }
    // The differences are scaled by a power of two near the largest before they are squared, so
    // that neither 1e200 overflows nor 1e-200 vanishes; a power of two scales without rounding,
    // so distances whose squares fit come out as they always did.
    int exponent = 0;
    // Only the exponent is wanted. It puts `largest` between 0.5 and 1 once scaled, so no scaled
    // difference reaches 1 in magnitude. Differences 3 and 4 give exponent 3, scaled values 0.375
    // and 0.5, a sum of 0.390625 with root 0.625, and 0.625 times 8 is 5.
    std::frexp(largest, &exponent);
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double scaled = std::ldexp(a[i] - b[i], -exponent);
        sum += scaled * scaled;
    }
    SetResultNumber(result, std::ldexp(std::sqrt(sum), exponent));
    return 0;
}
