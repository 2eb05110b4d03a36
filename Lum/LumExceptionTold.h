#pragma once
#include <exception>
#include <functional>

// The program tells whether an exception's cause has been told to the user in words of its own
// (a damaged catalog): the exception handler then only writes such an exception to the error
// log and shows it no more. Asked from any thread; none registered: every exception is handled
// as it is.
void LumSetExceptionToldQuery(std::function<bool(const std::exception_ptr&)> Query);
// Whether the registered query answers true for Failure (false without a query or a failure).
bool LumIsExceptionTold(const std::exception_ptr& Failure);
