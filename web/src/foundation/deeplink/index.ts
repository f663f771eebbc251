export { formatDeepLink, parseDeepLink, redactDeepLink, type DeepLink } from './deepLink';
