/*
 * Builds the alias error text shared by the run-time check and the throwing function that makes a
 * compile-time check fail.
 */
#include "HC_Core/enums/enum_table.h"

#include <stdexcept>

std::string alias_error_text(std::string_view new_name, std::string_view existing_name)
{
    return "aliases not allowed in DuplicateFreeEnum:  '" + std::string(new_name) + "' --> '" +
           std::string(existing_name) + "'";
}

void aliases_not_allowed_in_DuplicateFreeEnum(std::string_view new_name, std::string_view existing_name)
{
    throw std::logic_error(alias_error_text(new_name, existing_name));
}
