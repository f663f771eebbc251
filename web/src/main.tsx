import './ui/styles.css';
import { startClient } from './foundation/startClient';

void startClient(document.getElementById('root')!);
