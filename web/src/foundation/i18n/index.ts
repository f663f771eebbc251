export { currentLocale, translate, t, localizedErrorText } from './translate';
export type { Locale, TranslateParams } from './translate';
export { en as englishMessages, ko as koreanMessages } from './messages';
export type { MessageKey } from './messages';
export { howItWorks } from './howItWorks';
export type { HowItWorksContent } from './howItWorks';
